#pragma once
// Text at the edge of the Win32 shell: the program speaks UTF-8, Windows UTF-16.
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "core/system_error.h"

namespace ambrelin::shell {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

// The calling thread's last Windows error as the system's message.
inline std::string last_error_text() {
  return system_error_text({static_cast<int>(::GetLastError()), std::system_category()});
}

}  // namespace ambrelin::shell
