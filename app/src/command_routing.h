#pragma once
// The routing of a page's command call: checked against the window's permissions, then handed
// to the plug-in of its namespace or to the program's own command handler.
#include <functional>
#include <string_view>

#include "app_handle.h"
#include "permissions.h"
#include "shell/command.h"

namespace ambrelin {

// Runs an admitted plug-in command; false when no plug-in of that namespace takes it.
using PluginHandler = std::function<bool(const AdmittedCommand&, shell::CommandCall&)>;

struct CallingPage {
  PageOrigin origin;
  std::string_view window_label;
  std::string_view webview_label;
};

// Answers the call unless a handler takes it: a refusal, or "Command … not found" when neither
// a plug-in nor handle_native_command takes the name.
void route_page_command(const ResolvedPermissions& permissions, const CallingPage& page, const AppHandle& app,
                        shell::CommandCall& call, const PluginHandler& plugins);

}  // namespace ambrelin
