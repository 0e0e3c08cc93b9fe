#include <string>

#include "core/app_context.h"
#include "core/console.h"
#include "platform/file_size_limit.h"
#include "platform/module.h"
#include "platform/platform.h"
#include "program/window_module.h"
#include "shell/single_instance_plugin.h"

// A later start only hands its arguments over to the running instance: it builds no context and
// loads no window, GTK or WebKit. Every other start runs the whole program from its module.
int main(int argc, char** argv) {
  using namespace ambrelin;
  platform::ignore_file_size_signal();  // before the module is written: its memfd counts too
  if (shell::hand_over_to_running_instance(kBundleIdentifier, platform::command_line(argc, argv))) return 0;
  auto ran = platform::run_module(window_module(), "ambrelin_window_main", argc, argv);
  if (ran) return *ran;
  StandardConsole().err("failed to load the window: " + ran.error());
  return 101;
}
