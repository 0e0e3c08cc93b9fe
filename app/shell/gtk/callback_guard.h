#pragma once
// The one barrier where the toolkit's C code calls ours: an exception must not unwind through
// its frames.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/console.h"

namespace ambrelin::shell {

// Runs `body`. What it throws stops here and goes to the console's failures as "<where> failed: <reason>";
// the reason comes back to the caller, which puts things right. Nothing when `body` returned.
template <class Body>
std::optional<std::string> guard_callback(Console& console, std::string_view where, Body&& body) noexcept {
  std::string reason;
  try {
    std::forward<Body>(body)();
    return std::nullopt;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "an unknown exception";
  }
  console.err(std::string(where) + " failed: " + reason);
  return reason;
}

}  // namespace ambrelin::shell
