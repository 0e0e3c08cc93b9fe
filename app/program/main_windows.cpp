#include "core/app_context.h"
#include "platform/platform.h"
#include "program/startup.h"
#include "shell/single_instance_plugin.h"

// A later start only hands its arguments over to the running instance: it builds no context and
// creates no window. Every other start runs the whole program.
int main(int argc, char** argv) {
  using namespace ambrelin;
  if (shell::hand_over_to_running_instance(kBundleIdentifier, platform::command_line(argc, argv))) return 0;
  program_entry(argc, argv);
}
