#include "shell/single_instance_plugin.h"

#include "core/console.h"
#include "core/single_instance.h"
#include "core/system_error.h"
#include "platform/platform.h"

namespace ambrelin::shell {

std::expected<PluginSetup, std::string> SingleInstancePlugin::setup(AppHandle& app) {
  const auto claim = platform::claim_instance(identifier_);
  if (!claim || *claim == platform::InstanceClaim::later) {
    if (claim && hand_over_to_running_instance(identifier_, args_)) return PluginSetup{.end_process = 0};
    return PluginSetup{};  // nobody answers, or no claim to be had: an instance of its own
  }
  auto served = platform::serve_hand_overs(identifier_, app.console(), [app, callback = callback_](LaterStart start) {
    callback(app, std::move(start.args), std::move(start.cwd));
  });
  // Still the running instance; later starts that cannot reach it run as instances of their own.
  if (!served)
    app.console().err("Failed to serve later starts, so each runs as an instance of its own: " +
                      system_error_text(served.error()));
  return PluginSetup{};
}

}  // namespace ambrelin::shell
