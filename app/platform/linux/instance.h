#pragma once
// What the two halves of the Linux single instance share: the endpoint's place and the wire
// form of a hand-over. The text's length (4 bytes, little-endian), the later start's text; the
// answer, one byte, says that the handler has returned.
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/desktop.h"

namespace ambrelin::platform::instance {

constexpr std::size_t kHeaderBytes = 4;
constexpr char kHandled = 1;
constexpr std::size_t kMaxHandOver = 256u << 20;

// The socket of the running instance: "<id>-siw" in the session's runtime folder, or else in the
// user's own temporary folder.
[[nodiscard]] Result<sockaddr_un> endpoint_address(std::string_view identifier);

[[nodiscard]] std::string le_bytes(std::uint64_t value, std::size_t count);
[[nodiscard]] std::uint64_t from_le(const char* bytes, std::size_t count);

}  // namespace ambrelin::platform::instance
