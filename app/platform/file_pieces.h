#pragma once
// The parts of files in pieces that both systems share: the pieces written in turn, and reads
// that fill their buffer.
#include <cstddef>
#include <span>
#include <string_view>

#include "core/desktop.h"

namespace ambrelin::platform {

// Writes each piece that `next` gives, with the system's `write_all`, until the empty one; a
// piece that is not given or not written ends it with its error.
template <class WriteAll>
[[nodiscard]] Result<void> write_pieces(const NextPiece& next, WriteAll write_all) {
  for (;;) {
    const auto piece = next();
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return {};
    if (auto written = write_all(*piece); !written) return written;
  }
}

// Fills `buffer` with the system's `read_some` (a count, 0 at the end) as far as the file goes.
template <class ReadSome>
[[nodiscard]] Result<std::size_t> fill(std::span<char> buffer, ReadSome read_some) {
  std::size_t size = 0;
  while (size < buffer.size()) {
    const auto n = read_some(buffer.subspan(size));
    if (!n) return n;
    if (*n == 0) break;
    size += *n;
  }
  return size;
}

}  // namespace ambrelin::platform
