#pragma once
// Text rules shared by every road: white-space trimming, ASCII letter case, UTF-8 repair.
#include <string>
#include <string_view>

namespace ambrelin {

// Removes characters with the Unicode White_Space property at both ends only.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// ASCII letter case only: every other byte stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// UTF-8 with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
// The same, keeping the text where it lies when it is valid already.
[[nodiscard]] std::string lossy_utf8_of(std::string&& text);

}  // namespace ambrelin
