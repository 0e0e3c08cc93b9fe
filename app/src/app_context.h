#pragma once
// The program's built-in configuration, assembled once at start for the web-view shell.
#include <cstdint>
#include <span>

namespace ambrelin {

inline constexpr std::size_t kDefaultWindowIconBytes = 32 * 32 * 4;

// The default window icon's pixels: 32 x 32 RGBA, rows top to bottom, in the program image.
std::span<const std::uint8_t, kDefaultWindowIconBytes> default_window_icon_rgba();

}  // namespace ambrelin
