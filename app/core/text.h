#pragma once
// Text rules shared by every road: white-space trimming, paths shown as text, system errors as text.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ambrelin {

// Removes characters with the Unicode White_Space property at both ends only.
std::string_view trim_white_space(std::string_view text);

// ASCII letter case only: every other byte stays as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Drops the extended-length prefix "\\?\" of a resolved Windows path; other paths stay.
std::string_view without_extended_prefix(std::string_view path);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as it is shown inside a message.
std::string path_text(const std::filesystem::path& path);

// A text that names a path, taken as UTF-8.
std::filesystem::path path_from_text(std::string_view text);

// The system's message followed by " (os error N)".
std::string system_error_text(std::error_code error);

}  // namespace ambrelin
