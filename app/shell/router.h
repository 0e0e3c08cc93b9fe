#pragma once
// The route of a page's call: the permission check, then the plug-in of the command's namespace
// or the program's command handler, and the shell's own answer when nobody takes the call.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/permissions.h"
#include "shell/builder.h"
#include "shell/command.h"
#include "shell/page.h"
#include "shell/plugin.h"

namespace ambrelin::shell {

class Router {
 public:
  // The permissions outlive the router (they are the application context's).
  Router(AppHandle app, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
         const ResolvedPermissions& permissions);

  // Answers the call exactly once, on the calling (main) thread.
  void route(const Page& page, CommandCall& call);

  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  const AppHandle& app() const { return app_; }

 private:
  bool route_plugin(const Page& page, CommandCall& call, const AdmittedCommand& admitted);

  AppHandle app_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  const ResolvedPermissions& permissions_;
  LocalPages local_pages_;
};

// The rejection of a granted command of the shell's core that this shell does not serve.
[[nodiscard]] std::string command_not_supported(std::string_view command);

// What the bridge script posts: {"cmd": name, "args": value} or, for raw bytes,
// {"cmd": name, "bytes": base64}.
struct InvokeMessage {
  std::string command;
  CommandArgs args;
};
[[nodiscard]] std::expected<InvokeMessage, std::string> parse_invoke_message(std::string_view json);

// What the bridge script receives back: {"ok": bool, "value": text}.
[[nodiscard]] std::string invoke_reply(const Outcome& outcome);

}  // namespace ambrelin::shell
