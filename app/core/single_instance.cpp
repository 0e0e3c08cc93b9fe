#include "core/single_instance.h"

#include "core/text.h"

namespace ambrelin {

std::string encode_hand_over(const LaterStart& start) {
  std::string data = start.cwd;
  for (const auto& arg : start.args) data.append("|").append(arg);
  data.push_back('\0');
  return data;
}

LaterStart decode_hand_over(std::string_view data) {
  const std::string text = lossy_utf8(data.substr(0, data.find('\0')));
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
    if (bar == std::string_view::npos) return start;
    rest.remove_prefix(bar + 1);
  }
}

}  // namespace ambrelin
