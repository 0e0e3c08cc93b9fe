#pragma once
// The command line that a Windows child process splits back into exactly these arguments.
#include <string>
#include <string_view>
#include <vector>

namespace ambrelin::platform {

// The program name is always quoted; an argument that is empty or holds a blank or a tab is
// quoted, with backslashes and quotes escaped so that the child's splitting restores it.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace ambrelin::platform
