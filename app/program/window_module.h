#pragma once
// The window module's image, carried inside the program file.
#include <span>

namespace ambrelin {

std::span<const unsigned char> window_module();

}  // namespace ambrelin
