/*
 * Serves the opener plug-in: open_url reads its arguments, checks the address against the admitted
 * scopes and passes it to the desktop, while reveal_item_in_dir is always refused.
 */
#include "shell/opener_plugin.h"

#include "shell/router.h"
#include "core/system_error.h"

namespace ambrelin::shell {
namespace {

Outcome open_url(Desktop& desktop, const AdmittedCommand& admitted, const std::string& url,
                 const std::optional<std::string>& with) {
  // The scope check comes first, so a refused address never reaches the desktop; a success answers
  // with empty text.
  if (auto allowed = check_open_url(admitted, url, with); !allowed) return fail(std::move(allowed.error()));
  if (auto opened = desktop.open_url(url); !opened)
    return fail("Failed to open url " + url + ": " + system_error_text(opened.error()));
  return "";
}

}  // namespace

bool OpenerPlugin::handle(PluginCall& plugin) {
  auto& call = plugin.call;
  if (plugin.admitted.command == "open_url") {
    ArgReader args(call);
    const auto url = args.take(text_arg, "url");
    const auto with = args.take(optional_text_arg, "with");
    if (!args.failed()) call.responder.answer(open_url(plugin.app.desktop(), plugin.admitted, url, with));
    return true;
  }
  if (plugin.admitted.command == "reveal_item_in_dir") {
    call.responder.reject(command_not_supported(call.command));
    return true;
  }
  return false;
}

}  // namespace ambrelin::shell
