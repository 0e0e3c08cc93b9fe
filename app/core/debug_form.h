#pragma once
// Values as the console lines show them: quoted, with escapes for what would not read plainly.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ambrelin {

[[nodiscard]] std::string debug_text(std::string_view text);
[[nodiscard]] std::string debug_path(const std::filesystem::path& path);
[[nodiscard]] std::string debug_list(const std::vector<std::string>& texts);
// Ok("…") with the resolved path, or Err(…) with the system error's code, kind and message.
[[nodiscard]] std::string debug_resolved(const std::expected<std::filesystem::path, std::error_code>& resolved);

}  // namespace ambrelin
