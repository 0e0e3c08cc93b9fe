#pragma once
// What the running instance does with a later start's arguments.
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace ambrelin {

// The callback of a later start: its arguments (the link second) and its working directory. The
// link's outcome goes to the console.
void handle_second_instance(const AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace ambrelin
