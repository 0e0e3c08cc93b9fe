#pragma once
// The link-opening plug-in "shell": opens a link with the system's default handler. The page
// does not call it; it admits only the kinds of link a page may hand out.
#include "shell/plugin.h"

namespace ambrelin::shell {

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  // "open" (arguments "path" and the optional "with").
  bool handle(PluginCall& call) override;
};

// A "mailto:", "tel:", "http://" or "https://" link whose first character after the scheme is a
// letter, digit or "_", and that goes on after it: never a file or a program.
[[nodiscard]] bool is_openable_link(std::string_view link);

}  // namespace ambrelin::shell
