#include "program/window_module.h"

// The module file, as the build made it, in the program's read-only data.
__asm__(
    ".section .rodata.ambrelin_window,\"a\",@progbits\n"
    ".balign 64\n"
    ".hidden ambrelin_window_image\n"
    ".global ambrelin_window_image\n"
    "ambrelin_window_image:\n"
    ".incbin \"" AMBRELIN_WINDOW_MODULE
    "\"\n"
    ".hidden ambrelin_window_image_end\n"
    ".global ambrelin_window_image_end\n"
    "ambrelin_window_image_end:\n"
    ".previous\n");

extern "C" const unsigned char ambrelin_window_image[];
extern "C" const unsigned char ambrelin_window_image_end[];

namespace ambrelin {

std::span<const unsigned char> window_module() { return {ambrelin_window_image, ambrelin_window_image_end}; }

}  // namespace ambrelin
