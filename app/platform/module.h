#pragma once
// A shared module carried in memory: the window of the Linux program, with GTK and WebKit behind
// it, which only a running instance loads.
#include <expected>
#include <span>
#include <string>

namespace ambrelin::platform {

// Loads the module and calls its entry, `int entry(int argc, char** argv)`; gives the entry's
// result, or the loader's error text when the module cannot be loaded.
[[nodiscard]] std::expected<int, std::string> run_module(std::span<const unsigned char> image, const char* entry,
                                                         int argc, char** argv);

}  // namespace ambrelin::platform
