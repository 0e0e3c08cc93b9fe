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
  // A message of another kind is answered and ignored.
  (void)platform::serve_hand_overs(identifier_, [app, callback = callback_](std::uint64_t id, std::string_view data) {
    if (id != kHandOverIdentifier) return std::uint64_t{1};
    try {
      auto start = decode_hand_over(data);
      callback(app, std::move(start.args), std::move(start.cwd));
    } catch (const std::exception& e) {
      app.console().err(std::string("Failed to handle a later start: ") + e.what());
    } catch (...) {
      app.console().err("Failed to handle a later start");
    }
    return std::uint64_t{1};
  });
  return PluginSetup{};
}

}  // namespace ambrelin::shell
