#pragma once
// The deep-link plug-in: registers the program's URL scheme for the current user. It has no
// configured schemes, so it reads no links itself and sends the page nothing.
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/desktop.h"
#include "shell/plugin.h"

namespace ambrelin::shell {

// The plug-in's managed state, through which the set-up hook registers the scheme.
class DeepLinkState {
 public:
  explicit DeepLinkState(std::string identifier) : identifier_(std::move(identifier)) {}
  // Writes the registration for the running program, step by step; the first failing step is
  // the error, as its text. A default handler that the user's configuration does not take is one
  // line on `console`'s failures, and the registration goes on.
  [[nodiscard]] std::expected<void, std::string> register_scheme(std::string_view scheme, Console& console) const;

 private:
  std::string identifier_;
};

class DeepLinkPlugin final : public Plugin {
 public:
  // The program's identifier names its registration.
  explicit DeepLinkPlugin(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string_view name() const override { return "deep-link"; }
  [[nodiscard]] std::expected<PluginSetup, std::string> setup(AppHandle& app) override;

 private:
  std::string identifier_;
};

}  // namespace ambrelin::shell
