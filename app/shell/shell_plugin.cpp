/*
 * Serves the shell plug-in's one command, open. It passes a link to the desktop only when
 * is_openable_link admits it and no program is named.
 */
#include "shell/shell_plugin.h"

#include <array>

#include "core/system_error.h"

namespace ambrelin::shell {
namespace {

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Outcome open_link(Desktop& desktop, const std::string& path, const std::optional<std::string>& with) {
  // Any program name is refused, whatever the link.
  if (with) return fail("Not allowed to open path " + path + " with " + *with);
  if (!is_openable_link(path)) return fail("Not allowed to open path " + path);
  if (auto opened = desktop.open_url(path); !opened)
    return fail("Failed to open path " + path + ": " + system_error_text(opened.error()));
  return "";
}

}  // namespace

bool is_openable_link(std::string_view link) {
  constexpr std::array<std::string_view, 4> kSchemes = {"mailto:", "tel:", "http://", "https://"};
  for (auto scheme : kSchemes) {
    if (!link.starts_with(scheme)) continue;
    const auto rest = link.substr(scheme.size());
    return rest.size() >= 2 && is_word_character(rest.front());
  }
  return false;
}

bool ShellPlugin::handle(PluginCall& plugin) {
  // Every other command is left unanswered, for the router to reject.
  if (plugin.admitted.command != "open") return false;
  auto& call = plugin.call;
  ArgReader args(call);
  const auto path = args.take(text_arg, "path");
  const auto with = args.take(optional_text_arg, "with");
  if (!args.failed()) call.responder.answer(open_link(plugin.app.desktop(), path, with));
  return true;
}

}  // namespace ambrelin::shell
