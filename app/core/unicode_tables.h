#pragma once
// The layout of the Unicode tables that app/tools/make_unicode_tables writes from the build
// machine's ICU. Shared by the generator and the code that reads them, so both agree on every bit.
#include <cstddef>
#include <cstdint>

namespace ambrelin::unicode {

// The status of a code point in the IDNA mapping table, with UseSTD3ASCIIRules false (so the
// STD3 statuses count as valid or mapped) and deviations valid (no transitional processing).
enum class IdnaStatus : std::uint8_t { valid, mapped, ignored, disallowed };

enum class BidiClass : std::uint8_t {
  L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI,
};

enum class JoiningType : std::uint8_t { U, C, D, L, R, T };

enum class GeneralCategory : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po, Sm, Sc, Sk, So, Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};

namespace tables {

// A code point's properties packed in 32 bits.
inline constexpr unsigned kIdnaShift = 0, kBidiShift = 2, kJoiningShift = 7, kCategoryShift = 10,
                          kCccShift = 15;
inline constexpr std::uint32_t kGraphemeExtend = 1u << 23;
inline constexpr std::uint32_t kDecomposes = 1u << 24;     // has a canonical decomposition
inline constexpr std::uint32_t kCombinesBack = 1u << 25;   // second of some canonical composition
inline constexpr std::uint32_t kNotInNfc = 1u << 26;       // never stays as it is under NFC
// Summaries that a label's code points can be tested for at once, by OR-ing their bits.
inline constexpr std::uint32_t kAffectsNfc = 1u << 27;     // not in NFC, combines back, or a mark
inline constexpr std::uint32_t kNonAscii = 1u << 28;
inline constexpr std::uint32_t kJoiner = 1u << 29;         // ZWNJ or ZWJ
// No code point below this one changes under NFC or changes what stands next to it.
inline constexpr char32_t kFirstNfcAffected = 0x300;

// Two stages: kBlockIndex[c >> kBlockShift] picks a block of kBlockSize record numbers.
inline constexpr unsigned kBlockShift = 7;
inline constexpr std::size_t kBlockSize = std::size_t{1} << kBlockShift;
inline constexpr std::size_t kBlockCount = 0x110000 >> kBlockShift;

// What the two stages lead to: the properties, and for a mapped code point its mapping.
struct Record {
  std::uint32_t bits;
  std::uint16_t mapping_offset;  // in kMappingPool
  std::uint16_t mapping_length;
};

// A string of code points in a pool, by code point, sorted for a binary search.
struct PoolEntry {
  std::uint32_t code_point;
  std::uint16_t offset;
  std::uint16_t length;
};

struct Composition {
  std::uint64_t pair;  // first << 21 | second
  std::uint32_t composite;
};

extern const char kUnicodeVersion[];
extern const char kIcuVersion[];
extern const std::uint16_t kBlockIndex[kBlockCount];
extern const std::uint16_t kBlocks[];
extern const Record kRecords[];
// The IDNA mappings, each in NFC.
extern const char32_t kMappingPool[];
// The full canonical decomposition of each code point that has one, Hangul syllables aside.
extern const PoolEntry kDecompositions[];
extern const std::size_t kDecompositionCount;
extern const char32_t kDecompositionPool[];
// Primary composites by their pair, Hangul aside, sorted by pair.
extern const Composition kCompositions[];
extern const std::size_t kCompositionCount;

}  // namespace tables
}  // namespace ambrelin::unicode
