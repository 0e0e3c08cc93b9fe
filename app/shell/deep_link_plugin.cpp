#include "shell/deep_link_plugin.h"

#include <memory>

#include "core/paths.h"
#include "platform/platform.h"
#include "platform/scheme_registration.h"

namespace ambrelin::shell {

Result<void> DeepLinkState::register_scheme(std::string_view scheme) const {
  auto program = platform::program_path();
  if (!program) return std::unexpected(program.error());
  const platform::SchemeRegistration registration{
      .scheme = std::string(scheme),
      .description = "URL:" + identifier_ + " protocol",
      .program_path = std::string(without_extended_prefix(path_text(*program))),
      .identifier = identifier_,
  };
  return platform::register_url_scheme(registration);
}

std::expected<PluginSetup, std::string> DeepLinkPlugin::setup(AppHandle& app) {
  if (!app.manage(std::make_shared<DeepLinkState>(identifier_))) return std::unexpected("set up twice");
  return PluginSetup{};
}

}  // namespace ambrelin::shell
