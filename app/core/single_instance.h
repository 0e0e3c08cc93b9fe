#pragma once
// The hand-over of a later start to the running instance: its message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrelin {

inline constexpr std::uint64_t kHandOverIdentifier = 1542;

struct LaterStart {
  std::string cwd;
  std::vector<std::string> args;
};

// UTF-8: the working directory, "|", the arguments joined with "|", one NUL.
std::string encode_hand_over(const LaterStart& start);

// The data up to its NUL, invalid UTF-8 replaced, split at every "|": the first piece is the
// working directory, the rest the arguments. An argument that held "|" arrives in pieces.
LaterStart decode_hand_over(std::string_view data);

}  // namespace ambrelin
