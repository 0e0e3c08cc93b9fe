#pragma once
// Unicode properties and NFC from our own tables (unicode_tables.h), made at build time from the
// build machine's ICU; nothing here calls ICU.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/unicode_tables.h"

namespace ambrelin::unicode {

// The Unicode version the tables were made from, such as "15.0".
[[nodiscard]] std::string_view unicode_version();

class Properties {
 public:
  explicit constexpr Properties(std::uint32_t bits) : bits_(bits) {}
  IdnaStatus idna() const { return static_cast<IdnaStatus>(bits_ >> tables::kIdnaShift & 3); }
  BidiClass bidi() const { return static_cast<BidiClass>(bits_ >> tables::kBidiShift & 31); }
  JoiningType joining() const { return static_cast<JoiningType>(bits_ >> tables::kJoiningShift & 7); }
  GeneralCategory category() const { return static_cast<GeneralCategory>(bits_ >> tables::kCategoryShift & 31); }
  std::uint8_t combining_class() const { return static_cast<std::uint8_t>(bits_ >> tables::kCccShift); }
  bool grapheme_extend() const { return bits_ & tables::kGraphemeExtend; }
  bool is_mark() const {
    const auto gc = category();
    return gc == GeneralCategory::Mn || gc == GeneralCategory::Mc || gc == GeneralCategory::Me;
  }
  // Might change under NFC next to other code points.
  bool affects_nfc() const { return bits_ & tables::kAffectsNfc; }
  std::uint32_t bits() const { return bits_; }

 private:
  std::uint32_t bits_;
};

// Code points above U+10FFFF read as unassigned.
inline const tables::Record& record(char32_t c) {
  if (c > 0x10FFFF) c = 0x10FFFF;  // a noncharacter: unassigned, disallowed
  const std::uint16_t block = tables::kBlockIndex[c >> tables::kBlockShift];
  return tables::kRecords[tables::kBlocks[block * tables::kBlockSize + (c & (tables::kBlockSize - 1))]];
}

inline Properties properties(char32_t c) { return Properties(record(c).bits); }

// What a code point of status mapped maps to, in NFC; empty for other code points.
inline std::u32string_view idna_mapping(const tables::Record& r) {
  return {tables::kMappingPool + r.mapping_offset, r.mapping_length};
}

// The code point of the UTF-8 sequence at `i`, which it steps past; U+FFFD for a byte that does
// not start a valid sequence, which it steps past alone.
inline char32_t next_code_point(std::string_view utf8, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[k])); };
  const auto tail = [&](std::size_t k) { return i + k < utf8.size() && (byte(i + k) & 0xC0) == 0x80; };
  const char32_t b = byte(i);
  char32_t c = 0xFFFD;
  std::size_t length = 1;
  if (b < 0x80) {
    c = b;
  } else if (b >= 0xC2 && b <= 0xDF && tail(1)) {
    c = (b & 0x1F) << 6 | (byte(i + 1) & 0x3F);
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF && tail(1) && tail(2)) {
    const char32_t v = (b & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
    // Not overlong, no surrogate.
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) c = v, length = 3;
  } else if (b >= 0xF0 && b <= 0xF4 && tail(1) && tail(2) && tail(3)) {
    const char32_t v = (b & 0x07) << 18 | (byte(i + 1) & 0x3F) << 12 | (byte(i + 2) & 0x3F) << 6 | (byte(i + 3) & 0x3F);
    if (v >= 0x10000 && v <= 0x10FFFF) c = v, length = 4;
  }
  i += length;
  return c;
}

struct NfcScratch {
  std::u32string out, segment;
};

// Replaces `text` by its NFC form; `scratch` only saves allocations between calls.
void to_nfc(std::u32string& text, NfcScratch& scratch);
[[nodiscard]] bool is_nfc(std::u32string_view text);

// As the console lines show a code point plainly: not a control, format, surrogate, private-use,
// unassigned or separator character, the space U+0020 aside.
[[nodiscard]] bool is_printable(char32_t c);

}  // namespace ambrelin::unicode
