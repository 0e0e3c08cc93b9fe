#pragma once
// Documents that arrive in numbered chunks are held per transfer until the last one completes them.
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/app_handle.h"
#include "core/chunk_params.h"
#include "core/outcome.h"

namespace ambrelin {

// What a completed transfer becomes.
enum class TransferAction : std::uint8_t { Email = 0, Print = 1 };

struct PendingTransfer {
  std::string file_name;
  std::string to;
  std::string subject;
  std::string body;
  // The texts as they came; at completion each is decoded in its own buffer, so that the
  // document is never joined.
  std::unordered_map<std::uint64_t, std::string> chunks;
  std::uint64_t total_chunks = 0;
  TransferAction action = TransferAction::Email;
};

// One per process, in the application's managed state. Its mutex is taken only by
// receive_chunk and released before a completed transfer is decoded, printed or drafted.
struct ChunkStore {
  std::mutex mutex;
  std::unordered_map<std::string, PendingTransfer> transfers;
};

// An unsigned 64-bit decimal number: an optional "+", then digits only.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_number_text(std::string_view text);

[[nodiscard]] Outcome receive_chunk(const AppHandle& app, const ChunkParams& params, TransferAction action);
// The same, with the chunk's text moved into the store instead of copied.
[[nodiscard]] Outcome receive_chunk(const AppHandle& app, ChunkParams&& params, TransferAction action);

}  // namespace ambrelin
