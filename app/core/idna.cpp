#include "core/idna.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/unicode.h"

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

// The last step of adapt, for every delta it can see there: a table, not a division.
constexpr auto kBiasSteps = [] {
  std::array<std::uint8_t, (kBase - kTmin) * kTmax / 2 + 1> steps{};
  for (std::uint64_t d = 0; d < steps.size(); ++d)
    steps[d] = static_cast<std::uint8_t>((kBase - kTmin + 1) * d / (d + kSkew));
  return steps;
}();

// Deltas never pass kMaxInt, so 32-bit arithmetic (and its quicker division) does.
std::uint32_t adapt(std::uint64_t delta64, std::uint64_t points64, bool first) {
  auto delta = static_cast<std::uint32_t>(delta64);
  const auto points = static_cast<std::uint32_t>(std::min<std::uint64_t>(points64, UINT32_MAX));
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > (kBase - kTmin) * kTmax / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + kBiasSteps[delta];
}

std::uint32_t threshold(std::uint64_t k, std::uint64_t bias) {
  return static_cast<std::uint32_t>(k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias);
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
  std::u32string text, decoded;
  unicode::NfcScratch nfc;
  std::vector<std::uint64_t> order;
  std::vector<std::pair<char32_t, std::uint32_t>> inserts;
  Fenwick counts;
};

// Writes one delta as a variable-length integer at `out`, which it advances; false where the
// decoder's weight would outgrow 31 bits, as it gives up there even before a last digit 0.
template <typename Out>
bool put_delta(Out& out, std::uint64_t delta, std::uint64_t bias) {
  auto q = static_cast<std::uint32_t>(delta);
  std::uint64_t w = 1;
  for (std::uint64_t step = kBase;; step += kBase) {
    const std::uint32_t t = threshold(step, bias);
    if (q < t) break;
    const std::uint32_t base = static_cast<std::uint32_t>(kBase) - t;
    w *= base;
    if (w > kMaxInt) return false;
    // Most digits have the least or the greatest threshold; their divisors are constants.
    const std::uint32_t rest = q - t;
    const std::uint32_t quotient = t == kTmin   ? rest / (kBase - kTmin)
                                   : t == kTmax ? rest / (kBase - kTmax)
                                                : rest / base;
    *out++ = digit_char(t + rest - quotient * base);
    q = quotient;
  }
  *out++ = digit_char(q);
  return true;
}

constexpr std::size_t kShortLabel = 64;

// How many places a mask holds; without a popcount instruction in the baseline, bit by bit in
// parallel beats a library call.
constexpr unsigned places(std::uint64_t x) {
  x -= x >> 1 & 0x5555555555555555;
  x = (x & 0x3333333333333333) + (x >> 2 & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<unsigned>(x * 0x0101010101010101 >> 56);
}

// The encoder for labels of at most 64 code points, the labels of everyday hosts: the places are
// bits of a word, so counting the smaller code points before a place is one popcount.
bool append_short_punycode(std::string& out, std::u32string_view input) {
  // Each delta takes at most 11 digits.
  char buffer[kShortLabel * 12 + 1];
  char* end = buffer;
  std::uint64_t keys[kShortLabel];  // code point << 6 | place, of the code points above ASCII
  std::size_t key_count = 0;
  std::uint64_t smaller = 0;  // places of code points below n
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] < kInitialN) {
      *end++ = static_cast<char>(input[i]);
      smaller |= std::uint64_t{1} << i;
    } else {
      std::uint64_t key = std::uint64_t{input[i]} << 6 | i;
      std::size_t k = key_count++;
      for (; k > 0 && keys[k - 1] > key; --k) keys[k] = keys[k - 1];
      keys[k] = key;
    }
  }
  const std::uint64_t basic = input.size() - key_count;
  if (basic > 0) *end++ = '-';
  std::uint64_t delta = 0, bias = kInitialBias, handled = basic;
  char32_t n = kInitialN;
  for (std::size_t k = 0; k < key_count;) {
    const auto m = static_cast<char32_t>(keys[k] >> 6);
    delta += std::uint64_t{m - n} * (handled + 1);
    n = m;
    std::uint64_t seen = 0, group = 0;  // places up to the last one of m; places of m
    for (; k < key_count && static_cast<char32_t>(keys[k] >> 6) == m; ++k) {
      const unsigned place = keys[k] & 63;
      const std::uint64_t up_to = place == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (place + 1)) - 1;
      delta += places(smaller & up_to & ~seen);
      seen = up_to;
      group |= std::uint64_t{1} << place;
      if (delta > kMaxInt - handled || !put_delta(end, delta, bias)) return false;
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    delta += places(smaller & ~seen) + 1;
    smaller |= group;
    ++n;
  }
  out.append(buffer, end);
  return true;
}

// The same for any length in n log n: the code points of each round in order of place, and counts
// of the smaller ones over places, where the plain algorithm scans the label once per round.
bool append_punycode(std::string& out, std::u32string_view input, Scratch& s) {
  if (input.size() <= kShortLabel) return append_short_punycode(out, input);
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
      auto back = std::back_inserter(out);
      if (delta > kMaxInt - handled || !put_delta(back, delta, bias)) return false;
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

// `first` and `last` are the classes of the first code point and of the last one that is no NSM
// (the first where all others are); `all` holds every class of the label.
void check_bidi(std::uint32_t first, std::uint32_t last, std::uint32_t all, BidiState& state) {
  bool ok = (first & (kL | kR | kAL)) != 0;
  if (first == kL) {
    ok = ok && (last & (kL | kEN)) && !(all & ~(kL | kEN | kES | kCS | kET | kON | kBN | kNSM));
  } else {
    ok = ok && (last & (kR | kAL | kEN | kAN)) &&
         !(all & ~(kR | kAL | kAN | kEN | kES | kCS | kET | kON | kBN | kNSM)) && (all & (kEN | kAN)) != (kEN | kAN);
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

// What the code points of a label tell, gathered once per code point: the OR of their property
// bits, and their bidi classes as check_bidi takes them.
struct LabelFacts {
  std::size_t length = 0;
  std::uint32_t bits = 0, first_bits = 0;
  std::uint32_t first = 0, last = 0, all = 0;

  void add(unicode::Properties p) {
    const std::uint32_t b = bit(p.bidi());
    if (length++ == 0) {
      first = last = b;
      first_bits = p.bits();
    } else if (b != kNSM) {
      last = b;
    }
    all |= b;
    bits |= p.bits();
  }
  bool non_ascii() const { return bits & unicode::tables::kNonAscii; }
  bool nfc_may_change() const { return bits & unicode::tables::kAffectsNfc; }
  bool joiners() const { return bits & unicode::tables::kJoiner; }
  bool all_valid() const { return (bits >> unicode::tables::kIdnaShift & 3) == 0; }
  bool leading_mark() const { return unicode::Properties(first_bits).is_mark(); }
};

LabelFacts facts_of(std::u32string_view label) {
  LabelFacts facts;
  for (char32_t c : label) facts.add(properties(c));
  return facts;
}

// The validity criteria with CheckHyphens false; a label from Punycode must also be in NFC and
// hold only valid code points, as the mapping would have made it.
bool valid_label(std::u32string_view label, const LabelFacts& facts, bool from_punycode, BidiState& bidi) {
  if (facts.length == 0) return true;
  if (!facts.all_valid() || facts.leading_mark()) return false;
  // Mapping splits labels at dots; only Punycode can hide one.
  if (from_punycode && label.find(U'.') != std::u32string_view::npos) return false;
  if (from_punycode && facts.nfc_may_change() && !unicode::is_nfc(label)) return false;
  if (facts.joiners() && !joiners_in_context(label)) return false;
  check_bidi(facts.first, facts.last, facts.all, bidi);
  return true;
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// One label of the processed domain into `out`: valid, and in its ASCII form.
bool append_label(std::string& out, std::u32string_view label, const LabelFacts& facts, Scratch& s, BidiState& bidi) {
  if (label.starts_with(U"xn--")) {
    if (facts.non_ascii()) return false;
    const std::string ascii(label.begin() + 4, label.end());
    // A label that decodes to nothing or to ASCII alone is not the ACE form of anything.
    if (!decode_punycode(ascii, s.decoded, s) || is_ascii(s.decoded)) return false;
    if (!valid_label(s.decoded, facts_of(s.decoded), true, bidi)) return false;
    out += "xn--";
    out += ascii;
    return true;
  }
  if (!valid_label(label, facts, false, bidi)) return false;
  if (!facts.non_ascii()) {
    out.append(label.begin(), label.end());
    return true;
  }
  out += "xn--";
  return append_punycode(out, label, s);
}

}  // namespace

// UTS #46 maps the whole domain, normalises it and then splits it at dots; NFC never reaches
// across a dot, so each label goes through all steps before the next is mapped, and the buffers
// hold no more than the longest label.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  Scratch s;
  std::string out;
  out.reserve(domain.size() + 16);
  BidiState bidi;
  LabelFacts facts;
  const auto push = [&](char32_t c, unicode::Properties p) {
    s.text.push_back(c);
    facts.add(p);
  };
  const auto end_label = [&] {
    // The facts gathered while mapping hold unless NFC changes the label.
    if (facts.nfc_may_change()) {
      unicode::to_nfc(s.text, s.nfc);
      facts = facts_of(s.text);
    }
    const bool valid = append_label(out, s.text, facts, s, bidi);
    s.text.clear();
    facts = LabelFacts();
    return valid;
  };
  for (std::size_t i = 0; i < domain.size();) {
    const auto b = static_cast<unsigned char>(domain[i]);
    if (b < 0x80) {
      ++i;
      if (b == '.') {
        if (!end_label()) return std::nullopt;
        out.push_back('.');
      } else {
        const char32_t c = b >= 'A' && b <= 'Z' ? b + 0x20 : b;
        push(c, properties(c));
      }
      continue;
    }
    const char32_t c = unicode::next_code_point(domain, i);
    const auto& record = unicode::record(c);
    switch (unicode::Properties(record.bits).idna()) {
      case IdnaStatus::valid: push(c, unicode::Properties(record.bits)); break;
      case IdnaStatus::ignored: break;
      case IdnaStatus::disallowed: return std::nullopt;
      case IdnaStatus::mapped:
        for (char32_t m : unicode::idna_mapping(record)) {
          if (m != '.') {
            push(m, properties(m));
          } else {
            if (!end_label()) return std::nullopt;
            out.push_back('.');
          }
        }
        break;
    }
  }
  if (!end_label()) return std::nullopt;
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
