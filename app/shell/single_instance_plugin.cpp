#include "shell/single_instance_plugin.h"

#include "core/single_instance.h"
#include "platform/platform.h"

namespace ambrelin::shell {

std::expected<PluginSetup, std::string> SingleInstancePlugin::setup(AppHandle& app) {
  const auto claim = platform::claim_instance(identifier_);
  if (!claim || *claim == platform::InstanceClaim::later) {
    if (claim && hand_over_to_running_instance(identifier_, args_)) return PluginSetup{.end_process = 0};
    return PluginSetup{};  // nobody answers, or no claim to be had: an instance of its own
  }
  (void)platform::serve_hand_overs(identifier_, app.console(), [app, callback = callback_](LaterStart start) {
    callback(app, std::move(start.args), std::move(start.cwd));
  });
  return PluginSetup{};
}

}  // namespace ambrelin::shell
