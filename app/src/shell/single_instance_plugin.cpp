#include "shell/single_instance_plugin.h"

#include "app_context.h"
#include "platform/platform.h"
#include "single_instance.h"

namespace ambrelin::shell {

std::expected<PluginSetup, std::string> SingleInstancePlugin::setup(AppHandle& app) {
  const auto lock = platform::acquire_instance_lock(instance_lock_name(kBundleIdentifier));
  const std::string endpoint_name = instance_endpoint_name(kBundleIdentifier);
  if (!lock || !*lock) {
    const LaterStart start{platform::current_dir_text(), platform::command_line()};
    if (lock && platform::send_to_running_instance(endpoint_name, kHandOverIdentifier, encode_hand_over(start)))
      return PluginSetup{.end_process = 0};
    return PluginSetup{};  // nobody answers, or no lock to be had: an instance of its own
  }

  auto* loop = app.event_loop();
  if (!loop) return PluginSetup{};
  auto endpoint = platform::listen_for_later_starts(endpoint_name);
  if (!endpoint) return PluginSetup{};
  loop->watch_readable(*endpoint, [app, callback = callback_, fd = *endpoint] {
    // A message of another kind is answered and ignored; a peer of another user is refused.
    (void)platform::serve_later_start(fd, [&](std::uint64_t identifier, std::string_view data) -> std::uint64_t {
      if (identifier != kHandOverIdentifier) return 1;
      auto start = decode_hand_over(data);
      callback(app, std::move(start.args), std::move(start.cwd));
      return 1;
    });
  });
  return PluginSetup{};
}

}  // namespace ambrelin::shell
