#pragma once
// Text at the edge of the Windows API: the program speaks UTF-8, Windows UTF-16. Built for
// Windows only, for the Windows code of every layer.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ambrelin::platform::windows {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view text);
// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> narrow_strict(std::wstring_view text);

// The calling thread's last Windows error.
std::error_code last_error();
// A Windows error code (a registry call's result, say) as an error.
std::error_code windows_error(unsigned long code);

}  // namespace ambrelin::platform::windows
