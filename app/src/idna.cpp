#include "idna.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "unicode.h"

namespace ambrelin {
namespace {

using unicode::BidiClass;
using unicode::IdnaStatus;
using unicode::JoiningType;
using unicode::properties;

// --- Punycode ----------------------------------------------------------------------------------

constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;
// Deltas and positions stay within 31 bits, so every label we encode decodes again.
constexpr std::uint64_t kMaxInt = 0x7FFFFFFF;

std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > (kBase - kTmin) * kTmax / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  return k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
}

char digit_char(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// Counts over positions, so that both directions of Punycode take n log n for a label of n code
// points where the plain algorithms take n squared.
class Fenwick {
 public:
  void reset(std::size_t size, bool full) {
    tree_.assign(size + 1, 0);
    if (full)
      for (std::size_t i = 1; i <= size; ++i) tree_[i] = static_cast<std::uint32_t>(i & (~i + 1));
  }
  void add(std::size_t position, int amount) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += amount;
  }
  // How many are counted at positions before `position`.
  std::uint64_t before(std::size_t position) const {
    std::uint64_t sum = 0;
    for (std::size_t i = position; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  // The position that holds the (rank + 1)-th count.
  std::size_t find(std::uint64_t rank) const {
    std::size_t position = 0, step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (position + step < tree_.size() && tree_[position + step] <= rank) {
        position += step;
        rank -= tree_[position];
      }
    }
    return position;
  }

 private:
  std::vector<std::uint32_t> tree_;
};

struct Scratch {
  std::u32string text, nfc, decoded;
  std::vector<std::uint64_t> order;
  std::vector<std::pair<char32_t, std::uint32_t>> inserts;
  Fenwick counts;
};

// RFC 3492's encoder: each round takes the next larger code point m and emits, for each of its
// places, how many steps of the decoder's state machine lead there.
bool append_punycode(std::string& out, std::u32string_view input, Scratch& s) {
  std::size_t basic = 0;
  s.order.clear();
  s.counts.reset(input.size(), false);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] < kInitialN) {
      out.push_back(static_cast<char>(input[i]));
      s.counts.add(i, 1);
      ++basic;
    } else {
      s.order.push_back(std::uint64_t{input[i]} << 32 | i);
    }
  }
  if (basic > 0) out.push_back('-');
  std::sort(s.order.begin(), s.order.end());

  std::uint64_t delta = 0, bias = kInitialBias, handled = basic, counted = basic;
  char32_t n = kInitialN;
  for (std::size_t k = 0; k < s.order.size();) {
    const auto m = static_cast<char32_t>(s.order[k] >> 32);
    delta += std::uint64_t{m - n} * (handled + 1);
    if (delta > kMaxInt) return false;
    n = m;
    std::size_t end = k;
    std::uint64_t before_last = 0;
    for (; end < s.order.size() && static_cast<char32_t>(s.order[end] >> 32) == m; ++end) {
      const std::uint64_t before = s.counts.before(static_cast<std::uint32_t>(s.order[end]));
      delta += before - before_last;
      before_last = before;
      if (delta > kMaxInt - handled) return false;
      std::uint64_t q = delta, w = 1;
      for (std::uint64_t step = kBase;; step += kBase) {
        const std::uint64_t t = threshold(step, bias);
        if (q < t) break;
        // The decoder gives up where its weight outgrows 31 bits, even before a last digit 0.
        if (w > kMaxInt / (kBase - t)) return false;
        w *= kBase - t;
        out.push_back(digit_char(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit_char(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    delta += counted - before_last + 1;
    for (; k < end; ++k) s.counts.add(static_cast<std::uint32_t>(s.order[k]), 1);
    counted = handled;
    ++n;
  }
  return true;
}

// RFC 3492's decoder, with the insertions placed at the end: last inserted, first placed.
bool decode_punycode(std::string_view input, std::u32string& out, Scratch& s) {
  if (!std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return false;
  const std::size_t delimiter = input.rfind('-');
  const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  s.inserts.clear();
  std::uint64_t n = kInitialN, i = 0, bias = kInitialBias, length = basic;
  for (std::size_t in = basic > 0 ? basic + 1 : 0; in < input.size();) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= input.size()) return false;
      const int digit = digit_value(input[in++]);
      if (digit < 0 || static_cast<std::uint64_t>(digit) > (kMaxInt - i) / w) return false;
      i += static_cast<std::uint64_t>(digit) * w;
      const std::uint64_t t = threshold(k, bias);
      if (static_cast<std::uint64_t>(digit) < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    ++length;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMaxInt - n) return false;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    s.inserts.emplace_back(static_cast<char32_t>(n), static_cast<std::uint32_t>(i));
    ++i;
  }
  constexpr char32_t kFree = 0xFFFFFFFF;
  out.assign(length, kFree);
  s.counts.reset(length, true);
  for (auto it = s.inserts.rbegin(); it != s.inserts.rend(); ++it) {
    const std::size_t slot = s.counts.find(it->second);
    out[slot] = it->first;
    s.counts.add(slot, -1);
  }
  std::size_t next = 0;
  for (auto& c : out)
    if (c == kFree) c = static_cast<unsigned char>(input[next++]);
  return true;
}

// --- Validity of a label -----------------------------------------------------------------------

constexpr std::uint32_t bit(BidiClass b) { return 1u << static_cast<unsigned>(b); }
constexpr std::uint32_t kL = bit(BidiClass::L), kR = bit(BidiClass::R), kAL = bit(BidiClass::AL),
                        kEN = bit(BidiClass::EN), kES = bit(BidiClass::ES), kET = bit(BidiClass::ET),
                        kAN = bit(BidiClass::AN), kCS = bit(BidiClass::CS), kNSM = bit(BidiClass::NSM),
                        kBN = bit(BidiClass::BN), kON = bit(BidiClass::ON);

struct BidiState {
  bool rtl_seen = false;  // a label holds R, AL or AN: the domain is a bidi domain
  bool all_ok = true;     // every label meets the six conditions of the Bidi Rule
};

void check_bidi(std::u32string_view label, BidiState& state) {
  const std::uint32_t first = bit(properties(label.front()).bidi());
  std::size_t end = label.size();
  std::uint32_t last = first;
  while (end > 1) {
    const std::uint32_t b = bit(properties(label[--end]).bidi());
    if (b != kNSM) {
      last = b;
      break;
    }
  }
  std::uint32_t all = first | last;
  for (std::size_t i = 1; i < end; ++i) all |= bit(properties(label[i]).bidi());
  bool ok = (first & (kL | kR | kAL)) != 0;
  if (first == kL) {
    ok = ok && (last & (kL | kEN)) && !(all & ~(kL | kEN | kES | kCS | kET | kON | kBN | kNSM));
  } else {
    ok = ok && (last & (kR | kAL | kEN | kAN)) && !(all & ~(kR | kAL | kAN | kEN | kES | kCS | kET | kON | kBN | kNSM)) &&
         (all & (kEN | kAN)) != (kEN | kAN);
  }
  state.rtl_seen |= (all & (kR | kAL | kAN)) != 0;
  state.all_ok &= ok;
}

constexpr char32_t kZwnj = 0x200C, kZwj = 0x200D;
constexpr std::uint8_t kVirama = 9;

// The ContextJ rules of the joiners: after a virama, or (ZWNJ only) between a joining letter
// on each side with only transparent ones between.
bool joiners_in_context(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZwnj && label[i] != kZwj) continue;
    if (i == 0) return false;
    if (properties(label[i - 1]).combining_class() == kVirama) continue;
    if (label[i] == kZwj) return false;
    std::size_t j = i;
    for (;;) {
      if (j == 0) return false;
      const JoiningType type = properties(label[--j]).joining();
      if (type == JoiningType::L || type == JoiningType::D) break;
      if (type != JoiningType::T) return false;
    }
    for (j = i + 1;; ++j) {
      if (j == label.size()) return false;
      const JoiningType type = properties(label[j]).joining();
      if (type == JoiningType::R || type == JoiningType::D) break;
      if (type != JoiningType::T) return false;
    }
  }
  return true;
}

// The validity criteria with CheckHyphens false; a label from Punycode must also be in NFC and
// hold only valid code points, as the mapping would have made it.
bool valid_label(std::u32string_view label, bool from_punycode, BidiState& bidi) {
  if (label.empty()) return true;
  if (from_punycode && !unicode::is_nfc(label)) return false;
  bool joiners = false;
  for (char32_t c : label) {
    if (c == '.' || properties(c).idna() != IdnaStatus::valid) return false;
    joiners |= c == kZwnj || c == kZwj;
  }
  if (properties(label.front()).is_mark()) return false;
  if (joiners && !joiners_in_context(label)) return false;
  check_bidi(label, bidi);
  return true;
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// Steps 1 and 2 of UTS #46 processing: map each code point, then NFC.
bool map_and_normalize(std::string_view domain, Scratch& s) {
  s.text.clear();
  s.text.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size();) {
    const auto b = static_cast<unsigned char>(domain[i]);
    if (b < 0x80) {
      s.text.push_back(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
      ++i;
      continue;
    }
    const char32_t c = unicode::next_code_point(domain, i);
    switch (properties(c).idna()) {
      case IdnaStatus::valid: s.text.push_back(c); break;
      case IdnaStatus::mapped: s.text.append(unicode::idna_mapping(c)); break;
      case IdnaStatus::ignored: break;
      case IdnaStatus::disallowed: return false;
    }
  }
  unicode::to_nfc(s.text, s.nfc);
  return true;
}

// One label of the processed domain into `out`: valid, and in its ASCII form.
bool append_label(std::string& out, std::u32string_view label, Scratch& s, BidiState& bidi) {
  if (label.starts_with(U"xn--")) {
    const std::u32string_view code = label.substr(4);
    if (!is_ascii(code)) return false;
    std::string ascii(code.begin(), code.end());
    // A label that decodes to nothing or to ASCII alone is not the ACE form of anything.
    if (!decode_punycode(ascii, s.decoded, s) || is_ascii(s.decoded)) return false;
    if (!valid_label(s.decoded, true, bidi)) return false;
    out += "xn--";
    out += ascii;
    return true;
  }
  if (!valid_label(label, false, bidi)) return false;
  if (is_ascii(label)) {
    out.append(label.begin(), label.end());
    return true;
  }
  out += "xn--";
  return append_punycode(out, label, s);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  Scratch s;
  if (!map_and_normalize(domain, s)) return std::nullopt;
  std::string out;
  out.reserve(s.text.size() + 16);
  BidiState bidi;
  const std::u32string_view text = s.text;
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(text.find(U'.', start), text.size());
    if (!append_label(out, text.substr(start, dot - start), s, bidi)) return std::nullopt;
    if (dot == text.size()) break;
    out.push_back('.');
    start = dot + 1;
  }
  if (bidi.rtl_seen && !bidi.all_ok) return std::nullopt;
  return out;
}

std::optional<std::string> punycode_encode(std::u32string_view label) {
  Scratch s;
  std::string out;
  if (!append_punycode(out, label, s)) return std::nullopt;
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view ascii) {
  Scratch s;
  std::u32string out;
  if (!decode_punycode(ascii, out, s)) return std::nullopt;
  return out;
}

}  // namespace ambrelin
