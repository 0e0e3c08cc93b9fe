/*
 * Routes each page call. check_command matches the command, the page origin and the labels against
 * the resolved permissions. The call then goes to the plug-in of its namespace or to the program's
 * handler, and a call nobody handles is rejected as not found. The file also holds the text format
 * used in both directions between the bridge script and the shell.
 */
#include "shell/router.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/base64.h"

namespace ambrelin::shell {

Router::Router(AppHandle app, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
               const ResolvedPermissions& permissions)
    : app_(std::move(app)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      permissions_(permissions),
      local_pages_{
          .own_host = {}, .app_address = std::string(kAssetOrigin) + "/", .protocols = {std::string(kAssetScheme)}} {}

void Router::route(const Page& page, CommandCall& call) {
  auto admitted = check_command(permissions_, call.command, page_origin(page.url, local_pages_), page.window_label,
                                page.webview_label);
  if (!admitted) {
    call.responder.reject(std::move(admitted.error()));
    return;
  }
  // An empty handler counts as not handling the call.
  const bool handled = admitted->is_plugin ? route_plugin(page, call, *admitted) : handler_ && handler_(app_, call);
  if (!handled) call.responder.reject(command_not_found(call.command));
}

bool Router::route_plugin(const Page& page, CommandCall& call, const AdmittedCommand& admitted) {
  for (auto& plugin : plugins_) {
    // The first plug-in with the namespace's name decides; a later one with the same name is never
    // asked.
    if (plugin->name() != admitted.plugin) continue;
    PluginCall plugin_call{.app = app_, .page = page, .admitted = admitted, .call = call};
    return plugin->handle(plugin_call);
  }
  // Granted commands of the shell's own core serve a full desktop shell's script interface, which
  // this shell does not offer.
  if (!is_core_namespace(admitted.plugin)) return false;
  call.responder.reject(command_not_supported(call.command));
  return true;
}

std::string command_not_supported(std::string_view command) {
  return "Command " + std::string(command) + " is not supported by this shell";
}

std::expected<InvokeMessage, std::string> parse_invoke_message(std::string_view json) {
  boost::system::error_code ec;
  auto value = boost::json::parse(json, ec);
  // Malformed JSON and values that are not objects both end in the missing-command error.
  const auto* message = ec ? nullptr : value.if_object();
  const auto* command = message ? message->if_contains("cmd") : nullptr;
  if (!command || !command->is_string()) return std::unexpected("invalid invoke message: no command name");
  InvokeMessage parsed{.command = std::string(command->get_string()), .args = boost::json::object()};
  // "bytes" wins over "args" when both are present; {"cmd":"x"} alone gives an empty object as
  // arguments.
  if (const auto* bytes = message->if_contains("bytes")) {
    if (!bytes->is_string()) return std::unexpected("invalid invoke message: raw bytes not base64 text");
    auto decoded = base64_decode(bytes->get_string());
    if (!decoded) return std::unexpected("invalid invoke message: raw bytes: " + decoded.error());
    parsed.args = RawBytes{std::move(*decoded)};
  } else if (const auto* args = message->if_contains("args")) {
    parsed.args = *args;
  }
  return parsed;
}

std::string invoke_reply(const Outcome& outcome) {
  boost::json::object reply;
  // Both outcomes carry text, so a success of "" becomes {"ok":true,"value":""}.
  reply["ok"] = outcome.has_value();
  reply["value"] = outcome.has_value() ? *outcome : outcome.error();
  return boost::json::serialize(reply);
}

}  // namespace ambrelin::shell
