#pragma once
// The command line of cmd's "start" that opens a file with the handler of its type.
#include <optional>
#include <string>
#include <string_view>

namespace ambrelin::platform {

// cmd /C start "" "PATH": the path always stands in quotes, inside which cmd takes "&", "^", "(",
// ")" and blanks literally. Nothing when cmd would change the path even so: it expands "%NAME%"
// inside quotes, and "!NAME!" when the user turned on delayed expansion; a quote or a control
// character cannot stand in a Windows path at all.
[[nodiscard]] std::optional<std::string> cmd_start_command_line(std::string_view path);

}  // namespace ambrelin::platform
