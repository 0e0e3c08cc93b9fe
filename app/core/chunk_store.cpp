#include "core/chunk_store.h"

#include "core/console.h"
#include "core/email.h"
#include "core/print.h"

namespace ambrelin {
namespace {

std::expected<std::uint64_t, std::string> number_param(const ChunkParams& params, const std::string& key) {
  const auto* text = param(params, key);
  if (!text) return std::unexpected("missing " + key);
  return parse_number_text(*text);
}

std::string count_text(std::size_t count, std::uint64_t total) {
  return std::to_string(count) + "/" + std::to_string(total);
}

struct Completed {
  std::string document;
  std::string file_name, to, subject, body;
};

// The chunks of indices 0 to total - 1 in order, or the first index that is missing.
std::expected<std::string, std::uint64_t> assemble(const PendingTransfer& transfer) {
  std::size_t size = 0;
  for (std::uint64_t i = 0; i < transfer.total_chunks; ++i) {
    auto it = transfer.chunks.find(i);
    if (it == transfer.chunks.end()) return std::unexpected(i);
    size += it->second.size();
  }
  std::string document;
  document.reserve(size);
  for (std::uint64_t i = 0; i < transfer.total_chunks; ++i) document += transfer.chunks.at(i);
  return document;
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_number_text(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

Outcome receive_chunk(const AppHandle& app, const ChunkParams& params, TransferAction action) {
  const auto* id = param(params, "transfer_id");
  if (!id) return fail("missing transfer_id");
  const auto index = number_param(params, "chunk_index");
  if (!index) return fail(index.error());
  const auto total = number_param(params, "total_chunks");
  if (!total) return fail(total.error());
  const auto* data = param(params, "chunk_data");

  Completed done;
  {
    auto& store = app.state<ChunkStore>();
    std::lock_guard lock(store.mutex);
    auto [it, created] = store.transfers.try_emplace(*id);
    auto& transfer = it->second;
    if (created) {
      transfer.file_name = param_or_empty(params, "file_name");
      transfer.to = param_or_empty(params, "to");
      transfer.subject = param_or_empty(params, "subject");
      transfer.body = param_or_empty(params, "body");
      transfer.total_chunks = *total;
      transfer.action = action;
    } else if (transfer.action != action) {
      return fail("transfer_id '" + *id + "' is already used for another action");
    }
    if (const auto* name = param(params, "file_name"); name && transfer.file_name.empty()) transfer.file_name = *name;
    transfer.chunks.insert_or_assign(*index, data ? *data : std::string());

    const std::size_t count = transfer.chunks.size();
    app.console().out("Chunk " + count_text(count, transfer.total_chunks) + " received for transfer " + *id);
    if (count < transfer.total_chunks) return "chunk " + count_text(count, transfer.total_chunks) + " received";

    auto document = assemble(transfer);
    if (!document) return fail("missing chunk " + std::to_string(document.error()));
    done = {std::move(*document), std::move(transfer.file_name), std::move(transfer.to), std::move(transfer.subject),
            std::move(transfer.body)};
    store.transfers.erase(it);
  }

  if (action == TransferAction::Print) return print_pdf(app, done.document, done.file_name);
  return save_and_draft(app, done.file_name, done.document, done.to, done.body, done.subject);
}

}  // namespace ambrelin
