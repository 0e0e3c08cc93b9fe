/*
 * Turns a window record and an icon image into the shell's toolkit-free WindowOptions, copying
 * each field across by name.
 */
#include "shell/window_options.h"

namespace ambrelin::shell {

WindowOptions window_options(const WindowConfig& record, const Image& icon) {
  // Only an AppPath url supplies a page. Any other kind of url falls back to "index.html", so an
  // outside address never reaches the window.
  const auto* path = std::get_if<AppPath>(&record.url);
  return WindowOptions{.label = record.label,
                       .url = path ? path->path : "index.html",
                       .title = record.title,
                       .width = record.width,
                       .height = record.height,
                       .min_width = record.minWidth,
                       .min_height = record.minHeight,
                       .max_width = record.maxWidth,
                       .max_height = record.maxHeight,
                       .resizable = record.resizable,
                       .maximizable = record.maximizable,
                       .decorations = record.decorations,
                       .skip_taskbar = record.skipTaskbar,
                       .visible = record.visible,
                       .focus = record.focus,
                       .center = record.center,
                       .icon = {.rgba = icon.rgba, .width = icon.width, .height = icon.height}};
}

}  // namespace ambrelin::shell
