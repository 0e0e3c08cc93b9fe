/*
 * Answers the two native commands that page code in the window may call. Each run_ function reads
 * its named arguments through an ArgReader and answers the call with the command's outcome only
 * when no argument failed to read. send_email_chunk_cmd turns one chunk's fields into text
 * parameters and hands them to receive_chunk with the email action.
 */
#include "program/commands.h"

#include "core/chunk_store.h"
#include "core/email.h"

namespace ambrelin {
namespace {

bool run_send_email_chunk(const AppHandle& app, shell::CommandCall& call) {
  shell::ArgReader args(call);
  const auto transfer_id = args.take(shell::text_arg, "transferId");
  const auto chunk_index = args.take(shell::u64_arg, "chunkIndex");
  const auto total_chunks = args.take(shell::u64_arg, "totalChunks");
  auto chunk_data = args.take(shell::text_arg, "chunkData");
  const auto file_name = args.take(shell::optional_text_arg, "fileName");
  const auto to = args.take(shell::optional_text_arg, "to");
  const auto subject = args.take(shell::optional_text_arg, "subject");
  const auto body = args.take(shell::optional_text_arg, "body");
  if (!args.failed())
    call.responder.answer(send_email_chunk_cmd(app, transfer_id, chunk_index, total_chunks, std::move(chunk_data),
                                               file_name, to, subject, body));
  // True even when an argument failed: the command counts as taken by its name, not by its
  // arguments.
  return true;
}

bool run_open_outlook(const AppHandle& app, shell::CommandCall& call) {
  shell::ArgReader args(call);
  const auto file_path = args.take(shell::text_arg, "filePath");
  const auto recipients = args.take(shell::text_list_arg, "recipients");
  const auto body = args.take(shell::text_arg, "body");
  const auto subject = args.take(shell::text_arg, "subject");
  if (!args.failed()) call.responder.answer(open_outlook_with_attachment(app, file_path, recipients, body, subject));
  return true;
}

}  // namespace

Outcome send_email_chunk_cmd(const AppHandle& app, const std::string& transfer_id, std::uint64_t chunk_index,
                             std::uint64_t total_chunks, std::string chunk_data,
                             const std::optional<std::string>& file_name, const std::optional<std::string>& to,
                             const std::optional<std::string>& subject, const std::optional<std::string>& body) {
  // The numbers travel as decimal text; chunk_index 3 of total_chunks 10 becomes "3" and "10".
  ChunkParams params{{"transfer_id", transfer_id},
                     {"chunk_index", std::to_string(chunk_index)},
                     {"total_chunks", std::to_string(total_chunks)}};
  params.emplace("chunk_data", std::move(chunk_data));  // a list's elements would be copied
  // An absent optional field is left out of the parameters entirely rather than stored as an empty
  // value.
  if (file_name) params.emplace("file_name", *file_name);
  if (to) params.emplace("to", *to);
  if (subject) params.emplace("subject", *subject);
  if (body) params.emplace("body", *body);
  return receive_chunk(app, std::move(params), TransferAction::Email);
}

bool handle_native_command(const AppHandle& app, shell::CommandCall& call) {
  // Names must match exactly; any other name falls through to false so the caller can look
  // elsewhere.
  if (call.command == "send_email_chunk_cmd") return run_send_email_chunk(app, call);
  if (call.command == "open_outlook_with_attachment") return run_open_outlook(app, call);
  return false;
}

}  // namespace ambrelin
