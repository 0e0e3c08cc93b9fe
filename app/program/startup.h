#pragma once
// Start-up and entry points of the program.
#include <expected>
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace ambrelin {

// The program's main function. It does not return: it ends the process with its exit code.
[[noreturn]] void program_entry(int argc, char** argv);

// Assembles the application on the shell and runs it; returns only by a fatal error, thrown.
// `args` are the program's own, the program first.
void run(std::vector<std::string> args);

// The set-up hook: registers the URL scheme for the current user, then starts the bridge thread.
// A link among `args` that started this very instance is handled once set-up is done.
[[nodiscard]] std::expected<void, std::string> setup_scheme_and_bridge(AppHandle& app,
                                                                       const std::vector<std::string>& args);

}  // namespace ambrelin
