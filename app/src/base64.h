#pragma once
// Base64 of the standard alphabet with canonical "=" padding and nothing else accepted.
#include <expected>
#include <string>
#include <string_view>

namespace ambrelin {

// On failure, the decoder's message: "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N." or "Invalid padding". The first offending byte is reported.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace ambrelin
