/*
 * Unicode text services. UTF-8 is decoded one code point at a time, replacing each bad sequence
 * with U+FFFD, and IDNA mappings are looked up. Text is brought to NFC by full decomposition,
 * canonical reordering of marks and composition in place. Table lookups use binary search over
 * entries sorted by code point. Hangul syllables are computed arithmetically instead.
 */
#include "unicode.h"

#include <algorithm>

namespace ambrelin::unicode {
namespace {

using tables::PoolEntry;

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// kNCount is 588 syllables per leading consonant and kSCount is 11172 syllables in all.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// Entries must be sorted by code_point; the match names a slice of the shared pool.
std::u32string_view pool_string(const PoolEntry* entries, std::size_t count, const char32_t* pool, char32_t c) {
  const PoolEntry* end = entries + count;
  const PoolEntry* it =
      std::lower_bound(entries, end, c, [](const PoolEntry& e, char32_t key) { return e.code_point < key; });
  // A code point without an entry gives the empty view.
  if (it == end || it->code_point != c) return {};
  return {pool + it->offset, it->length};
}

void append_decomposition(std::u32string& out, char32_t c) {
  if (!(properties(c).bits() & tables::kDecomposes)) {
    out.push_back(c);
  } else if (c >= kSBase && c < kSBase + kSCount) {
    // For U+AC01, s is 1: L is 0x1100 + 1/588 = U+1100, V is 0x1161 + 1/28 = U+1161, and s % 28 =
    // 1 adds T U+11A8.
    const char32_t s = c - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + s % kNCount / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
  } else {
    out.append(pool_string(tables::kDecompositions, tables::kDecompositionCount, tables::kDecompositionPool, c));
  }
}

char32_t compose(char32_t a, char32_t b) {
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  // Only an LV syllable, one with no trailing consonant (offset divisible by 28), takes a trailing
  // consonant; kTBase itself is excluded.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
    return a + (b - kTBase);
  // Code points fit in 21 bits, so the pair packs into one unique key; kCompositions must be
  // sorted by that key.
  const std::uint64_t key = std::uint64_t{a} << 21 | b;
  const auto* end = tables::kCompositions + tables::kCompositionCount;
  const auto* it = std::lower_bound(tables::kCompositions, end, key,
                                    [](const tables::Composition& e, std::uint64_t k) { return e.pair < k; });
  // 0 means no composite.
  return it != end && it->pair == key ? it->composite : 0;
}

std::uint8_t ccc(char32_t c) { return properties(c).combining_class(); }

// Stable by combining class; runs of marks are short but a hostile text can make one long.
void reorder(std::u32string& text) {
  const auto by_class = [](char32_t a, char32_t b) { return ccc(a) < ccc(b); };
  for (std::size_t i = 0; i < text.size();) {
    if (ccc(text[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && ccc(text[end]) != 0) ++end;
    // Marks between starters are sorted stably by class, and starters never move. Short runs use
    // insertion sort; longer runs use stable_sort, so a long run costs n log n rather than n
    // squared.
    if (end - i <= 16) {
      for (std::size_t j = i + 1; j < end; ++j)
        for (std::size_t k = j; k > i && by_class(text[k], text[k - 1]); --k) std::swap(text[k], text[k - 1]);
    } else {
      std::stable_sort(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end),
                       by_class);
    }
    i = end;
  }
}

bool needs_nfc_work(std::u32string_view text) {
  // ASCII never changes under NFC, so the table lookup is skipped for it.
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0x80 && properties(c).affects_nfc(); });
}

}  // namespace

std::string_view unicode_version() { return tables::kUnicodeVersion; }

char32_t next_code_point(std::string_view utf8, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
  // Precondition: i < utf8.size(); i is advanced past what was decoded.
  const unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // A continuation byte (0x80–0xBF) as lead gets length 0 and fails validation below.
  const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  // Keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
  char32_t c = b & (0x7F >> length);
  bool valid = length >= 2 && length <= 4 && b <= 0xF4 && i + length <= utf8.size();
  for (std::size_t k = 1; valid && k < length; ++k) {
    valid = (byte(i + k) & 0xC0) == 0x80;
    c = c << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Each bad sequence consumes one byte: for C0 80, c is 0, below 0x80, so U+FFFD is returned and
  // i moves by 1.
  if (!valid || c < kLeast[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return c;
}

std::u32string_view idna_mapping(char32_t c) {
  return pool_string(tables::kMappings, tables::kMappingCount, tables::kMappingPool, c);
}

void to_nfc(std::u32string& text, std::u32string& scratch) {
  if (!needs_nfc_work(text)) return;
  scratch.clear();
  // scratch is a buffer the caller can reuse across calls; after the swap it holds the old text's
  // storage.
  scratch.reserve(text.size() + text.size() / 2);
  for (char32_t c : text) append_decomposition(scratch, c);
  reorder(scratch);
  // Composes in place: a mark joins the last starter unless a mark of the same or a higher class
  // stands between them.
  std::size_t written = 0, starter = std::u32string::npos;
  // written never passes read, so kept characters overwrite scratch in place. starter is the
  // output index of the last class-0 character, or npos before the first.
  std::uint8_t last_class = 0;
  for (std::size_t read = 0; read < scratch.size(); ++read) {
    const char32_t c = scratch[read];
    const Properties p = properties(c);
    const std::uint8_t cc = p.combining_class();
    if (starter != std::u32string::npos && (p.bits() & tables::kCombinesBack) &&
        (written == starter + 1 || (last_class != 0 && last_class < cc))) {
      if (const char32_t composite = compose(scratch[starter], c)) {
        scratch[starter] = composite;
        continue;
      }
    }
    // A composed mark skips these updates, so last_class stays that of the last mark kept.
    if (cc == 0) starter = written;
    last_class = cc;
    scratch[written++] = c;
  }
  scratch.resize(written);
  text.swap(scratch);
}

bool is_nfc(std::u32string_view text) {
  if (!needs_nfc_work(text)) return true;
  // Whole normalization and comparison; any change means the text was not NFC.
  std::u32string copy(text), scratch;
  to_nfc(copy, scratch);
  return copy == text;
}

bool is_printable(char32_t c) {
  switch (properties(c).category()) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
      return false;
    case GeneralCategory::Zs:
      // Of the space separators, only U+0020 counts as printable.
      return c == 0x20;
    default:
      return true;
  }
}

}  // namespace ambrelin::unicode
