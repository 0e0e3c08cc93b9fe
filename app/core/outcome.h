#pragma once
// The result of every document road: a success text or an error text, never a code.
#include <expected>
#include <string>

namespace ambrelin {

using Outcome = std::expected<std::string, std::string>;

[[nodiscard]] inline Outcome fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace ambrelin
