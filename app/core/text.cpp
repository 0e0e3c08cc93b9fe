/*
 * Implements the shared text helpers over byte strings. Trimming removes listed white-space forms
 * from the front, then from the back, until none matches. UTF-8 repair walks the input, copying
 * each valid sequence measured by valid_sequence and replacing each invalid run measured by
 * invalid_run with one replacement character. lossy_utf8_of scans first and returns its argument
 * moved out when the argument is already valid.
 */
#include "core/text.h"

#include <array>
#include <cstdint>

namespace ambrelin {
namespace {

// UTF-8 forms of every White_Space character.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",         "\x20",         "\xC2\x85",
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Size of the first listed form the text begins with, or 0 when none matches; trim_white_space
// calls it until it returns 0.
std::size_t white_space_prefix(std::string_view text) {
  for (auto ws : kWhiteSpace)
    if (text.starts_with(ws)) return ws.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  for (auto ws : kWhiteSpace)
    if (text.ends_with(ws)) return ws.size();
  return 0;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t valid_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // Checks the bounds, so a sequence cut by the end of the text gives 0.
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const std::uint8_t b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Length of the maximal prefix of an invalid sequence, replaced by one U+FFFD.
std::size_t invalid_run(std::string_view s) {
  const auto b = static_cast<std::uint8_t>(s[0]);
  std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
  std::size_t n = 1;
  while (n < need && n < s.size() && (static_cast<std::uint8_t>(s[n]) & 0xC0) == 0x80) {
    const auto c = static_cast<std::uint8_t>(s[n]);
    // Only the second byte has a narrowed range; a byte outside it ends the run before itself, so
    // it is read again as the start of the next run.
    if (n == 1 &&
        ((b == 0xE0 && c < 0xA0) || (b == 0xED && c >= 0xA0) || (b == 0xF0 && c < 0x90) || (b == 0xF4 && c >= 0x90)))
      break;
    ++n;
  }
  return n;
}

}  // namespace

// Returns a view into the caller's text, so that text must outlive the result; text made only of
// white space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  while (auto n = white_space_prefix(text)) text.remove_prefix(n);
  while (auto n = white_space_suffix(text)) text.remove_suffix(n);
  return text;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // The reserve is only a starting size: the output can grow longer than the input, since one bad
  // byte becomes three.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (auto n = valid_sequence(bytes)) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(invalid_run(bytes));
    }
  }
  return out;
}

// Scans without building anything; at the first invalid sequence it hands the whole text to
// lossy_utf8, which repairs it from the start.
std::string lossy_utf8_of(std::string&& text) {
  for (std::string_view rest = text; !rest.empty();) {
    const auto n = valid_sequence(rest);
    if (n == 0) return lossy_utf8(text);
    rest.remove_prefix(n);
  }
  return std::move(text);
}

}  // namespace ambrelin
