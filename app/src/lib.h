#pragma once
// Start-up and entry points of the program.

namespace ambrelin {

// The program's main function; its result is the process's exit code.
int program_entry();

}  // namespace ambrelin
