#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional "-pre.release" and "+build.metadata").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambrelin {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release
  std::string build;  // empty: no build metadata

  bool operator==(const SemVer&) const = default;
};

// Nothing unless the whole text is one version: numbers without leading zeros that fit 64 bits,
// dot-separated identifiers of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace ambrelin
