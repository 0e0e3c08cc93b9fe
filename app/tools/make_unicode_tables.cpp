// Writes the Unicode tables of domain to ASCII and the console lines as a C++ source, from the
// ICU of the machine it runs on: IDNA status and mapping, canonical decompositions, compositions
// and combining classes, bidi classes, joining types, general categories and Grapheme_Extend.
// The same ICU always gives the same source, byte for byte.
//
//   make_unicode_tables <output .cpp>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/unicode_tables.h"
#include "tools/output_file.h"

namespace fs = std::filesystem;
using ambrelin::tools::write_if_changed;
namespace t = ambrelin::unicode::tables;
using ambrelin::unicode::BidiClass;
using ambrelin::unicode::GeneralCategory;
using ambrelin::unicode::IdnaStatus;
using ambrelin::unicode::JoiningType;

namespace {

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

std::u32string utf32(const std::u16string& units) {
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

std::u16string utf16(char32_t c) {
  if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
  c -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

std::u32string normalize(const UNormalizer2* n, char32_t c) {
  const std::u16string in = utf16(c);
  std::u16string out(64, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = unorm2_normalize(n, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &status);
  check(status, "unorm2_normalize");
  out.resize(static_cast<std::size_t>(length));
  return utf32(out);
}

// The decomposition mapping of `c`, full or raw; none gives nothing.
std::optional<std::u32string> decomposition(const UNormalizer2* n, char32_t c, bool raw) {
  std::u16string out(64, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = raw ? unorm2_getRawDecomposition(n, static_cast<UChar32>(c), out.data(), 64, &status)
                             : unorm2_getDecomposition(n, static_cast<UChar32>(c), out.data(), 64, &status);
  check(status, "unorm2_getDecomposition");
  if (length < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return utf32(out);
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
bool is_hangul_vowel_or_trail(char32_t c) { return (c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2); }

BidiClass bidi_class(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_LEFT_TO_RIGHT: return BidiClass::L;
    case U_RIGHT_TO_LEFT: return BidiClass::R;
    case U_RIGHT_TO_LEFT_ARABIC: return BidiClass::AL;
    case U_EUROPEAN_NUMBER: return BidiClass::EN;
    case U_EUROPEAN_NUMBER_SEPARATOR: return BidiClass::ES;
    case U_EUROPEAN_NUMBER_TERMINATOR: return BidiClass::ET;
    case U_ARABIC_NUMBER: return BidiClass::AN;
    case U_COMMON_NUMBER_SEPARATOR: return BidiClass::CS;
    case U_DIR_NON_SPACING_MARK: return BidiClass::NSM;
    case U_BOUNDARY_NEUTRAL: return BidiClass::BN;
    case U_BLOCK_SEPARATOR: return BidiClass::B;
    case U_SEGMENT_SEPARATOR: return BidiClass::S;
    case U_WHITE_SPACE_NEUTRAL: return BidiClass::WS;
    case U_OTHER_NEUTRAL: return BidiClass::ON;
    case U_LEFT_TO_RIGHT_EMBEDDING: return BidiClass::LRE;
    case U_LEFT_TO_RIGHT_OVERRIDE: return BidiClass::LRO;
    case U_RIGHT_TO_LEFT_EMBEDDING: return BidiClass::RLE;
    case U_RIGHT_TO_LEFT_OVERRIDE: return BidiClass::RLO;
    case U_POP_DIRECTIONAL_FORMAT: return BidiClass::PDF;
    case U_LEFT_TO_RIGHT_ISOLATE: return BidiClass::LRI;
    case U_RIGHT_TO_LEFT_ISOLATE: return BidiClass::RLI;
    case U_FIRST_STRONG_ISOLATE: return BidiClass::FSI;
    case U_POP_DIRECTIONAL_ISOLATE: return BidiClass::PDI;
    default: throw std::runtime_error("unknown bidi class");
  }
}

JoiningType joining_type(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE)) {
    case U_JT_NON_JOINING: return JoiningType::U;
    case U_JT_JOIN_CAUSING: return JoiningType::C;
    case U_JT_DUAL_JOINING: return JoiningType::D;
    case U_JT_LEFT_JOINING: return JoiningType::L;
    case U_JT_RIGHT_JOINING: return JoiningType::R;
    case U_JT_TRANSPARENT: return JoiningType::T;
    default: throw std::runtime_error("unknown joining type");
  }
}

GeneralCategory general_category(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    case U_UNASSIGNED: return GeneralCategory::Cn;
    default: throw std::runtime_error("unknown general category");
  }
}

// Strings of code points in one pool, each entry naming its code point, offset and length.
struct Pool {
  std::vector<t::PoolEntry> entries;
  std::u32string text;

  void add(char32_t c, const std::u32string& s) {
    if (text.size() + s.size() > 0xFFFF) throw std::runtime_error("a pool outgrew 16-bit offsets");
    entries.push_back(
        {static_cast<std::uint32_t>(c), static_cast<std::uint16_t>(text.size()), static_cast<std::uint16_t>(s.size())});
    text += s;
  }
};

struct Tables {
  std::vector<t::Record> records;
  std::vector<std::uint16_t> block_index;
  std::vector<std::uint16_t> blocks;
  Pool mappings;
  Pool decompositions;
  std::vector<t::Composition> compositions;
};

Tables build() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  check(status, "NFC");
  const UNormalizer2* uts46 = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
  check(status, "UTS #46 normalizer");

  Tables out;
  // Primary composites: a two-code-point raw decomposition that composes back.
  std::vector<bool> combines_back(0x110000);
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (is_surrogate(c) || is_hangul_syllable(c)) continue;
    const auto raw = decomposition(nfc, c, true);
    if (!raw || raw->size() != 2) continue;
    if (unorm2_composePair(nfc, static_cast<UChar32>((*raw)[0]), static_cast<UChar32>((*raw)[1])) !=
        static_cast<UChar32>(c))
      continue;
    out.compositions.push_back({std::uint64_t{(*raw)[0]} << 21 | (*raw)[1], static_cast<std::uint32_t>(c)});
    combines_back[(*raw)[1]] = true;
  }
  std::ranges::sort(out.compositions, {}, &t::Composition::pair);

  std::map<std::uint64_t, std::uint16_t> record_numbers;
  std::map<std::vector<std::uint16_t>, std::uint16_t> block_numbers;
  std::vector<std::uint16_t> block;
  for (char32_t c = 0; c < 0x110000; ++c) {
    IdnaStatus idna = IdnaStatus::valid;
    std::size_t mapping_offset = 0, mapping_length = 0;
    if (is_surrogate(c)) {
      idna = IdnaStatus::disallowed;
    } else {
      // ICU's UTS #46 data maps disallowed code points to U+FFFD, which is disallowed itself.
      const std::u32string mapped = normalize(uts46, c);
      if (mapped.empty())
        idna = IdnaStatus::ignored;
      else if (mapped.find(U'\uFFFD') != std::u32string::npos)
        idna = IdnaStatus::disallowed;
      else if (mapped != std::u32string(1, c))
        idna = IdnaStatus::mapped;
      if (idna == IdnaStatus::mapped) {
        mapping_offset = out.mappings.text.size();
        mapping_length = mapped.size();
        out.mappings.add(c, mapped);
      }
    }
    bool decomposes = is_hangul_syllable(c);
    if (!is_surrogate(c) && !decomposes) {
      if (const auto full = decomposition(nfc, c, false)) {
        out.decompositions.add(c, *full);
        decomposes = true;
      }
    }
    std::uint32_t record = static_cast<std::uint32_t>(idna) << t::kIdnaShift |
                           static_cast<std::uint32_t>(bidi_class(c)) << t::kBidiShift |
                           static_cast<std::uint32_t>(joining_type(c)) << t::kJoiningShift |
                           static_cast<std::uint32_t>(general_category(c)) << t::kCategoryShift |
                           static_cast<std::uint32_t>(u_getCombiningClass(static_cast<UChar32>(c))) << t::kCccShift;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) record |= t::kGraphemeExtend;
    if (decomposes) record |= t::kDecomposes;
    if (combines_back[c] || is_hangul_vowel_or_trail(c)) record |= t::kCombinesBack;
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) == UNORM_NO) record |= t::kNotInNfc;

    const bool affects_nfc = (record & (t::kNotInNfc | t::kCombinesBack)) || (record >> t::kCccShift & 0xFF) != 0;
    if (c < t::kFirstNfcAffected && affects_nfc) throw std::runtime_error("NFC acts below kFirstNfcAffected");
    if (affects_nfc) record |= t::kAffectsNfc;
    if (c >= 0x80) record |= t::kNonAscii;
    if (c == 0x200C || c == 0x200D) record |= t::kJoiner;
    const std::uint64_t key = std::uint64_t{record} << 32 | mapping_offset << 16 | mapping_length;
    const auto [it, added] = record_numbers.try_emplace(key, static_cast<std::uint16_t>(out.records.size()));
    if (added)
      out.records.push_back(
          {record, static_cast<std::uint16_t>(mapping_offset), static_cast<std::uint16_t>(mapping_length)});
    block.push_back(it->second);
    if (block.size() == t::kBlockSize) {
      const auto [b, fresh] = block_numbers.try_emplace(block, static_cast<std::uint16_t>(block_numbers.size()));
      if (fresh) out.blocks.insert(out.blocks.end(), block.begin(), block.end());
      out.block_index.push_back(b->second);
      block.clear();
    }
  }
  if (out.records.size() > 0xFFFF || block_numbers.size() > 0xFFFF) throw std::runtime_error("tables too large");
  return out;
}

template <typename T>
void numbers(std::ostream& out, const std::vector<T>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    out << (i % 16 == 0 ? "\n   " : "") << " " << static_cast<std::uint64_t>(values[i]) << ",";
  out << "\n";
}

void pool(std::ostream& out, const char* entries, const char* count, const char* text, const Pool& p) {
  out << "const PoolEntry " << entries << "[] = {\n";
  for (const auto& e : p.entries) out << "    {" << e.code_point << ", " << e.offset << ", " << e.length << "},\n";
  out << "};\nconst std::size_t " << count << " = " << p.entries.size() << ";\n\n";
  out << "const char32_t " << text << "[] = {";
  numbers(out, std::vector<std::uint32_t>(p.text.begin(), p.text.end()));
  out << "};\n\n";
}

std::string source(const Tables& tables) {
  UVersionInfo unicode{}, icu{};
  u_getUnicodeVersion(unicode);
  u_getVersion(icu);
  char unicode_text[U_MAX_VERSION_STRING_LENGTH], icu_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(unicode, unicode_text);
  u_versionToString(icu, icu_text);

  std::ostringstream out;
  out << "// Generated by make_unicode_tables from ICU " << icu_text << " (Unicode " << unicode_text
      << "). Do not edit.\n"
         "#include \"core/unicode_tables.h\"\n\n"
         "namespace ambrelin::unicode::tables {\n\n"
      << "const char kUnicodeVersion[] = \"" << unicode_text << "\";\n"
      << "const char kIcuVersion[] = \"" << icu_text << "\";\n\n"
      << "const std::uint16_t kBlockIndex[kBlockCount] = {";
  numbers(out, tables.block_index);
  out << "};\n\nconst std::uint16_t kBlocks[] = {";
  numbers(out, tables.blocks);
  out << "};\n\nconst Record kRecords[] = {\n";
  for (const auto& r : tables.records)
    out << "    {" << r.bits << "u, " << r.mapping_offset << ", " << r.mapping_length << "},\n";
  out << "};\n\nconst char32_t kMappingPool[] = {";
  numbers(out, std::vector<std::uint32_t>(tables.mappings.text.begin(), tables.mappings.text.end()));
  out << "};\n\n";
  pool(out, "kDecompositions", "kDecompositionCount", "kDecompositionPool", tables.decompositions);
  out << "const Composition kCompositions[] = {\n";
  for (const auto& c : tables.compositions) out << "    {" << c.pair << "u, " << c.composite << "},\n";
  out << "};\nconst std::size_t kCompositionCount = " << tables.compositions.size() << ";\n\n"
      << "}  // namespace ambrelin::unicode::tables\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_unicode_tables <output .cpp>\n";
    return 2;
  }
  try {
    const Tables tables = build();
    write_if_changed(argv[1], source(tables));
  } catch (const std::exception& e) {
    std::cerr << "make_unicode_tables: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
