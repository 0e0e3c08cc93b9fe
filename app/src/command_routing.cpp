/*
 * Checks a page's command against the resolved permissions, then dispatches it or rejects it.
 */
#include "command_routing.h"

#include "commands.h"

namespace ambrelin {

void route_page_command(const ResolvedPermissions& permissions, const CallingPage& page, const AppHandle& app,
                        shell::CommandCall& call, const PluginHandler& plugins) {
  auto admitted = check_command(permissions, call.command, page.origin, page.window_label, page.webview_label);
  // A refused command is answered with the checker's error and goes no further.
  if (!admitted) return call.responder.reject(std::move(admitted.error()));
  // An empty PluginHandler counts as not taken, so the call ends as "not found".
  const bool taken = admitted->is_plugin ? plugins && plugins(*admitted, call) : handle_native_command(app, call);
  if (!taken) call.responder.reject(shell::command_not_found(call.command));
}

}  // namespace ambrelin
