#pragma once
// Searches of long texts for the few bytes that need a closer look, many bytes at a time.
#include <array>
#include <cstddef>
#include <string_view>

namespace ambrelin {

// The bytes a search stops at: every byte outside lo..hi, and the first `count` listed ones.
struct StopBytes {
  unsigned char lo;
  unsigned char hi;
  std::array<unsigned char, 6> listed;
  std::size_t count;

  constexpr bool operator[](unsigned char b) const {
    if (b < lo || b > hi) return true;
    for (std::size_t k = 0; k < count; ++k)
      if (b == listed[k]) return true;
    return false;
  }
};

// The offset of the first byte of `text` that `stops` holds, or text.size().
[[nodiscard]] std::size_t find_stop(std::string_view text, const StopBytes& stops);

// Copies `text` up to its first stop byte to `out` and gives how many bytes that is. It may write
// beyond them, but never beyond out + text.size().
[[nodiscard]] std::size_t copy_until_stop(std::string_view text, const StopBytes& stops, char* out);

}  // namespace ambrelin
