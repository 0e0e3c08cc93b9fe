#pragma once
// Paths as the program's texts show and take them: UTF-8 both ways.
#include <filesystem>
#include <string>
#include <string_view>

namespace ambrelin {

// A path as it is shown inside a message.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// A text that names a path, taken as UTF-8.
[[nodiscard]] std::filesystem::path path_from_text(std::string_view text);

// Drops the extended-length prefix "\\?\" of a resolved Windows path; other paths stay.
[[nodiscard]] std::string_view without_extended_prefix(std::string_view path);

}  // namespace ambrelin
