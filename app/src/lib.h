#pragma once
// Start-up and entry points of the program.
#include <expected>
#include <string>

#include "app_handle.h"

namespace ambrelin {

// The program's main function. It does not return: it ends the process with its exit code.
[[noreturn]] void program_entry();

// Assembles the application on the shell and runs it; returns only by a fatal error, thrown.
void run();

// The set-up hook: registers the URL scheme for the current user, then starts the bridge thread.
std::expected<void, std::string> setup_scheme_and_bridge(AppHandle& app);

}  // namespace ambrelin
