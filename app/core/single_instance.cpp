/*
 * Joins a later start's directory and arguments with '|' and splits such text back in the same
 * order.
 */
#include "core/single_instance.h"

#include "core/text.h"

namespace ambrelin {

std::string later_start_text(const LaterStart& start) {
  std::string text = start.cwd;
  for (const auto& arg : start.args) text.append("|").append(arg);
  return text;
}

LaterStart parse_later_start(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  LaterStart start;
  std::string_view rest = text;
  bool first = true;
  for (;;) {
    const auto bar = rest.find('|');
    std::string piece(rest.substr(0, bar));
    if (first)
      start.cwd = std::move(piece);
    else
      start.args.push_back(std::move(piece));
    first = false;
    // substr with npos takes the rest, so "d|a|" yields directory "d" and arguments "a" and "".
    if (bar == std::string_view::npos) return start;
    rest.remove_prefix(bar + 1);
  }
}

}  // namespace ambrelin
