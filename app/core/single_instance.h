#pragma once
// What a later start hands to the running instance, and its text. Each system carries the text
// in a framing of its own (platform layer).
#include <string>
#include <string_view>
#include <vector>

namespace ambrelin {

struct LaterStart {
  std::string cwd;
  std::vector<std::string> args;
};

// The working directory, "|", the arguments joined with "|".
[[nodiscard]] std::string later_start_text(const LaterStart& start);

// Invalid UTF-8 replaced, split at every "|": the first piece is the working directory, the rest
// the arguments. An argument that held "|" arrives in pieces.
LaterStart parse_later_start(std::string_view text);

}  // namespace ambrelin
