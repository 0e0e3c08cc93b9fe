#pragma once
// Text at the edge of the Win32 shell: the program speaks UTF-8, Windows UTF-16.
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "core/system_error.h"
#include "platform/wide.h"

namespace ambrelin::shell {

using platform::windows::widen;

// The calling thread's last Windows error as the system's message.
[[nodiscard]] inline std::string last_error_text() { return system_error_text(platform::windows::last_error()); }

}  // namespace ambrelin::shell
