/*
 * Parses a semantic version in three stages: build metadata is cut off at the first '+', then a
 * pre-release at the first '-' of what is left, and the rest must be exactly three dot-separated
 * numbers. Suffix identifiers are checked by identifiers(), the numbers by number().
 */
#include "core/semver.h"

#include <charconv>

namespace ambrelin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

std::optional<std::uint64_t> number(std::string_view text) {
  // Leading zeros are refused here, so "01" fails while "0" passes; from_chars then reports an
  // out-of-range error for anything above 18446744073709551615.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, none empty; in a pre-release a numeric identifier has no leading zero.
bool identifiers(std::string_view text, bool pre_release) {
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view id = text.substr(0, dot);
    // An empty piece catches a leading, trailing or doubled dot, and an empty suffix such as the
    // one in "0.1.1-".
    if (id.empty()) return false;
    for (char c : id)
      if (!is_digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Numbers hold no '-', so the first '-' starts the pre-release and later hyphens stay in it:
  // "1.0.0-x-y.--" gives "x-y.--".
  if (const std::size_t minus = text.find('-'); minus != std::string_view::npos) {
    version.pre = text.substr(minus + 1);
    if (!identifiers(version.pre, true)) return std::nullopt;
    text = text.substr(0, minus);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

}  // namespace ambrelin
