#pragma once
// The route of a page's call: the permission check, then the plug-in of the command's namespace
// or the program's command handler, and the shell's own answer when nobody takes the call.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "shell/builder.h"
#include "shell/command.h"
#include "shell/page.h"
#include "shell/plugin.h"

namespace ambrelin::shell {

// The refusal text for a call the page may not make, or nothing when it may.
using PermissionCheck = std::function<std::optional<std::string>(const Page& page, std::string_view command)>;

// A command name split as the bridge sees it: "plugin:<namespace>|<command>", or a bare name
// of the program's own commands.
struct CommandName {
  bool plugin = false;
  std::string_view name_space;  // plug-in commands only
  std::string_view command;     // after "|", empty when there is none; the whole name otherwise
};
CommandName split_command_name(std::string_view name);

class Router {
 public:
  Router(AppHandle app, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler, PermissionCheck check);

  // Answers the call exactly once, on the calling (main) thread.
  void route(const Page& page, CommandCall& call);

  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }

 private:
  bool route_plugin(const Page& page, CommandCall& call, const CommandName& name);

  AppHandle app_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  PermissionCheck check_;
};

// The rejection of a granted command of the shell's core that this shell does not serve.
std::string command_not_supported(std::string_view command);

// What the bridge script posts: {"cmd": name, "args": value} or, for raw bytes,
// {"cmd": name, "bytes": base64}.
struct InvokeMessage {
  std::string command;
  CommandArgs args;
};
std::expected<InvokeMessage, std::string> parse_invoke_message(std::string_view json);

// What the bridge script receives back: {"ok": bool, "value": text}.
std::string invoke_reply(const Outcome& outcome);

}  // namespace ambrelin::shell
