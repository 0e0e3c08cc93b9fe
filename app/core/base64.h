#pragma once
// Base64 of the standard alphabet with canonical "=" padding and nothing else accepted.
#include <expected>
#include <string>
#include <string_view>

namespace ambrelin {

// On failure, the decoder's message: "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N." or "Invalid padding". The first offending byte is reported.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Appends the base64 of `bytes` to `out` as one line, with "=" padding.
void base64_encode_append(std::string& out, std::string_view bytes);

constexpr std::size_t base64_encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace ambrelin
