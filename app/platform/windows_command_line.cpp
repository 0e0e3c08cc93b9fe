/*
 * Builds cmd's start line for a path, or nothing when cmd would alter it.
 */
#include "platform/windows_command_line.h"

#include <algorithm>

namespace ambrelin::platform {

std::optional<std::string> cmd_start_command_line(std::string_view path) {
  // Rejects an empty path and every path holding '%', '!', '"' or a byte below 0x20.
  const bool carried = !path.empty() && std::ranges::none_of(path, [](char c) {
    return c == '%' || c == '!' || c == '"' || static_cast<unsigned char>(c) < 0x20;
  });
  if (!carried) return std::nullopt;
  return "cmd /C start \"\" \"" + std::string(path) + "\"";
}

}  // namespace ambrelin::platform
