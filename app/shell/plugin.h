#pragma once
// A plug-in of the shell: set up while the application is built, and the handler of the page's
// commands of its namespace ("plugin:<namespace>|<command>").
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/permissions.h"
#include "shell/command.h"
#include "shell/page.h"

namespace ambrelin::shell {

// What a plug-in's set-up decided.
struct PluginSetup {
  // Set when this process is to end at once with this code, before any window exists (a later
  // start that handed its arguments over, say).
  std::optional<int> end_process;
};

// A call of one of the plug-in's commands that the permission check admitted, with the grant:
// the command's name within the namespace and the scopes that came with it.
struct PluginCall {
  const AppHandle& app;
  const Page& page;
  const AdmittedCommand& admitted;
  CommandCall& call;
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The namespace of its commands.
  virtual std::string_view name() const = 0;

  // Runs on the main thread while the application is built, in the order in which the plug-ins
  // were added, before the event loop starts. An error fails the building.
  [[nodiscard]] virtual std::expected<PluginSetup, std::string> setup(AppHandle& app) {
    (void)app;
    return PluginSetup{};
  }

  // Answers a call of one of its commands; gives false, answering nothing, for a command it
  // does not have.
  virtual bool handle(PluginCall& call) {
    (void)call;
    return false;
  }
};

}  // namespace ambrelin::shell
