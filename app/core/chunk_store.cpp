/*
 * Gathers numbered chunks per transfer_id in the process's ChunkStore and acts on a transfer once
 * it holds as many distinct indexes as its total. Under the store's mutex, the first chunk fixes
 * the metadata, the total and the action. At completion the texts are taken in index order and the
 * transfer is erased, and the lock is released before they become a DecodedDocument that is
 * printed, or saved and drafted.
 */
#include "core/chunk_store.h"

#include <algorithm>

#include "core/console.h"
#include "core/email.h"
#include "core/payload.h"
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
  std::vector<std::string> texts;
  std::string file_name, to, subject, body;
};

// The texts of chunks 0 to total - 1 in order, or the first index that is missing. The chunks
// are walked as they lie rather than looked up by index, which a transfer of many costs dearly.
std::expected<std::vector<std::string>, std::uint64_t> take_texts(PendingTransfer& transfer) {
  const auto total = static_cast<std::size_t>(transfer.total_chunks);  // no more than the chunks held
  std::vector<bool> present(total);
  // Indexes at or above total are ignored. With total 3 and chunks 0, 1 and 5, the count reaches
  // 3, index 2 is absent, and the result is 2.
  for (const auto& [index, text] : transfer.chunks)
    if (index < total) present[static_cast<std::size_t>(index)] = true;
  if (const auto gap = std::find(present.begin(), present.end(), false); gap != present.end())
    return std::unexpected(static_cast<std::uint64_t>(gap - present.begin()));
  std::vector<std::string> texts(total);
  for (auto& [index, text] : transfer.chunks)
    if (index < total) texts[static_cast<std::size_t>(index)] = std::move(text);
  return texts;
}

Outcome receive(const AppHandle& app, const ChunkParams& params, std::string data, TransferAction action) {
  const auto* id = param(params, "transfer_id");
  if (!id) return fail("missing transfer_id");
  const auto index = number_param(params, "chunk_index");
  if (!index) return fail(index.error());
  const auto total = number_param(params, "total_chunks");
  if (!total) return fail(total.error());

  Completed done;
  {
    auto& store = app.state<ChunkStore>();
    std::lock_guard lock(store.mutex);
    auto [it, created] = store.transfers.try_emplace(*id);
    auto& transfer = it->second;
    // Only the first chunk sets these; later values of to, subject, body and total_chunks are
    // ignored.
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
    // A file_name that arrives after a first chunk without one is still taken.
    if (const auto* name = param(params, "file_name"); name && transfer.file_name.empty()) transfer.file_name = *name;
    // A repeated index replaces its text and leaves the count unchanged: chunks 0 and 0 of a total
    // of 2 count as 1.
    transfer.chunks.insert_or_assign(*index, std::move(data));

    const std::size_t count = transfer.chunks.size();
    app.console().out("Chunk " + count_text(count, transfer.total_chunks) + " received for transfer " + *id);
    // A total of 0 completes on its first chunk, with no texts.
    if (count < transfer.total_chunks) return "chunk " + count_text(count, transfer.total_chunks) + " received";

    auto texts = take_texts(transfer);
    // This failure leaves the transfer in the store, since the erase below is not reached.
    if (!texts) return fail("missing chunk " + std::to_string(texts.error()));
    done = {std::move(*texts), std::move(transfer.file_name), std::move(transfer.to), std::move(transfer.subject),
            std::move(transfer.body)};
    store.transfers.erase(it);
  }

  // The lock is gone here, so other chunks are stored while this document is decoded and used.
  DecodedDocument document(std::move(done.texts));
  if (action == TransferAction::Print) {
    PrintRequest request{std::move(done.file_name), std::move(document)};
    return handle_print_payload(app, request);
  }
  return save_decoded_and_draft(app, done.file_name, document, done.to, done.body, done.subject);
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_number_text(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // Only one leading + is taken: "+" alone and "-5" fail as invalid digits.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit exceeds UINT64_MAX exactly when value > (UINT64_MAX - digit) / 10. For
    // 1844674407370955161 the bound equals value at digit 5, so 18446744073709551615 is kept; at
    // digit 6 the bound is one less, so the text fails.
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

Outcome receive_chunk(const AppHandle& app, const ChunkParams& params, TransferAction action) {
  return receive(app, params, param_or_empty(params, "chunk_data"), action);
}

Outcome receive_chunk(const AppHandle& app, ChunkParams&& params, TransferAction action) {
  std::string data;
  // chunk_data is moved out before params is passed on; receive does not read it from params.
  if (auto it = params.find("chunk_data"); it != params.end()) data = std::move(it->second);
  return receive(app, params, std::move(data), action);
}

}  // namespace ambrelin
