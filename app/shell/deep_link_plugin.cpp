/*
 * Implements the deep-link plug-in. setup puts one DeepLinkState under the handle, and the state's
 * register_scheme later builds a URL-scheme registration for the running program's path and hands
 * it to the platform layer.
 */
#include "shell/deep_link_plugin.h"

#include <memory>

#include "core/console.h"
#include "core/paths.h"
#include "core/system_error.h"
#include "platform/platform.h"
#include "platform/scheme_registration.h"

namespace ambrelin::shell {

std::expected<void, std::string> DeepLinkState::register_scheme(std::string_view scheme, Console& console) const {
  auto program = platform::program_path();
  // Failing to find the program's own path ends the registration before anything is written.
  if (!program) return std::unexpected(system_error_text(program.error()));
  const platform::SchemeRegistration registration{
      .scheme = std::string(scheme),
      .description = "URL:" + identifier_ + " protocol",
      .program_path = std::string(without_extended_prefix(path_text(*program))),
      .identifier = identifier_,
  };
  auto registered = platform::register_url_scheme(registration);
  if (!registered) return std::unexpected(platform::registration_error_text(registered.error()));
  // A default handler that was skipped is only a warning on the console; the registration still
  // succeeds.
  if (const auto& skipped = registered->default_handler)
    console.err(platform::default_handler_warning(*skipped, scheme));
  return {};
}

std::expected<PluginSetup, std::string> DeepLinkPlugin::setup(AppHandle& app) {
  // manage refuses a second state of this type, so setting the plug-in up twice on one handle
  // fails.
  if (!app.manage(std::make_shared<DeepLinkState>(identifier_))) return std::unexpected("set up twice");
  return PluginSetup{};
}

}  // namespace ambrelin::shell
