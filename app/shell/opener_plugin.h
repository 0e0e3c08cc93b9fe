#pragma once
// The URL-opening plug-in "opener": hands the page's addresses to the system's default handler,
// within the address scope the permission set gives it.
#include "shell/plugin.h"

namespace ambrelin::shell {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  // "open_url" (arguments "url" and the optional "with"); "reveal_item_in_dir" is refused as a
  // command this shell does not serve.
  bool handle(PluginCall& call) override;
};

}  // namespace ambrelin::shell
