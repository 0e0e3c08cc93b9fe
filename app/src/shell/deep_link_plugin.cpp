/*
 * Registers the program for the deep-link URL scheme and gives the application a DeepLinkState.
 * The registration is built from the program's own path and kBundleIdentifier.
 */
#include "shell/deep_link_plugin.h"

#include <memory>

#include "app_context.h"
#include "platform/scheme_registration.h"
#include "text.h"

namespace ambrelin::shell {

platform::Result<void> DeepLinkState::register_scheme(std::string_view scheme) const {
  auto program = platform::program_path();
  if (!program) return std::unexpected(program.error());
  // The program path is passed through without_extended_prefix before it is recorded in the
  // registration.
  const platform::SchemeRegistration registration{
      .scheme = std::string(scheme),
      .description = "URL:" + std::string(kBundleIdentifier) + " protocol",
      .program_path = std::string(without_extended_prefix(path_text(*program))),
      .desktop_id = std::string(kBundleIdentifier) + ".desktop",
  };
  return platform::register_url_scheme(registration);
}

std::expected<PluginSetup, std::string> DeepLinkPlugin::setup(AppHandle& app) {
  // Setup only installs a fresh state; it does not register the scheme itself.
  app.manage(std::make_shared<DeepLinkState>());
  return PluginSetup{};
}

}  // namespace ambrelin::shell
