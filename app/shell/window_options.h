#pragma once
// What a shell's window takes of a window record, free of any toolkit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/app_context.h"

namespace ambrelin::shell {

// Sizes in logical pixels, of the window's inner area.
struct WindowOptions {
  std::string label;
  std::string url;  // a path of the asset protocol, such as "index.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool center = false;
  // RGBA rows, top to bottom, that outlive the window (the program image's); empty for none.
  struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
  } icon;
};

// A window's page is a path of the asset protocol; an outside address is never shown.
WindowOptions window_options(const WindowConfig& record, const Image& icon);

}  // namespace ambrelin::shell
