#include "core/unicode.h"

#include <algorithm>

namespace ambrelin::unicode {
namespace {

using tables::PoolEntry;

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

std::u32string_view pool_string(const PoolEntry* entries, std::size_t count, const char32_t* pool, char32_t c) {
  const PoolEntry* end = entries + count;
  const PoolEntry* it =
      std::lower_bound(entries, end, c, [](const PoolEntry& e, char32_t key) { return e.code_point < key; });
  if (it == end || it->code_point != c) return {};
  return {pool + it->offset, it->length};
}

void append_decomposition(std::u32string& out, char32_t c) {
  if (!(properties(c).bits() & tables::kDecomposes)) {
    out.push_back(c);
  } else if (c >= kSBase && c < kSBase + kSCount) {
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
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
    return a + (b - kTBase);
  const std::uint64_t key = std::uint64_t{a} << 21 | b;
  const auto* end = tables::kCompositions + tables::kCompositionCount;
  const auto* it = std::lower_bound(tables::kCompositions, end, key,
                                    [](const tables::Composition& e, std::uint64_t k) { return e.pair < k; });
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

// Below U+0300 nothing changes under NFC, next to anything (the generator holds to that).
inline bool inert(char32_t c) { return c < tables::kFirstNfcAffected || !properties(c).affects_nfc(); }

// Appends the NFC of a segment that starts at a starter and ends before an inert code point.
void append_nfc_segment(std::u32string_view segment, std::u32string& out, std::u32string& buffer) {
  buffer.clear();
  for (char32_t c : segment) append_decomposition(buffer, c);
  reorder(buffer);
  // A mark joins the last starter unless a mark of the same or a higher class stands between.
  std::size_t written = 0, starter = std::u32string::npos;
  std::uint8_t last_class = 0;
  for (std::size_t read = 0; read < buffer.size(); ++read) {
    const char32_t c = buffer[read];
    const Properties p = properties(c);
    const std::uint8_t cc = p.combining_class();
    if (starter != std::u32string::npos && (p.bits() & tables::kCombinesBack) &&
        (written == starter + 1 || (last_class != 0 && last_class < cc))) {
      if (const char32_t composite = compose(buffer[starter], c)) {
        buffer[starter] = composite;
        continue;
      }
    }
    if (cc == 0) starter = written;
    last_class = cc;
    buffer[written++] = c;
  }
  out.append(buffer, 0, written);
}

}  // namespace

std::string_view unicode_version() { return tables::kUnicodeVersion; }

void to_nfc(std::u32string& text, NfcScratch& scratch) {
  const std::u32string_view in = text;
  std::size_t next = 0;
  while (next < in.size() && inert(in[next])) ++next;
  if (next == in.size()) return;
  // Only the stretches around code points that can change are normalised; an inert code point
  // bounds them, and the one before a stretch may still compose with it.
  std::u32string& out = scratch.out;
  out.clear();
  out.reserve(in.size() + in.size() / 4);
  std::size_t copied = 0;
  while (next < in.size()) {
    const std::size_t start = next > copied ? next - 1 : next;
    out.append(in.substr(copied, start - copied));
    std::size_t end = next + 1;
    while (end < in.size() && !inert(in[end])) ++end;
    append_nfc_segment(in.substr(start, end - start), out, scratch.segment);
    copied = end;
    next = end;
    while (next < in.size() && inert(in[next])) ++next;
  }
  out.append(in.substr(copied));
  text.swap(out);
}

bool is_nfc(std::u32string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return inert(c); })) return true;
  std::u32string copy(text);
  NfcScratch scratch;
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
    case GeneralCategory::Zp: return false;
    case GeneralCategory::Zs: return c == 0x20;
    default: return true;
  }
}

}  // namespace ambrelin::unicode
