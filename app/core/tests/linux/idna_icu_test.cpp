// Our domain to ASCII and the console lines' Unicode rules against ICU, which the build machine
// has: every code point, and a million random labels and hosts of the code points that matter.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/idna.h"
#include "core/unicode.h"
#include "testing/linux/icu_idna.h"

namespace ambrelin {
namespace {

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The input as code points, so that a failure names what went in.
std::string shown(std::string_view domain) {
  std::string out;
  for (std::size_t i = 0; i < domain.size();) {
    const char32_t c = unicode::next_code_point(domain, i);
    char code[16];
    std::snprintf(code, sizeof code, c >= 0x21 && c < 0x7F ? "%c" : "<U+%04X>", static_cast<unsigned>(c));
    out += code;
  }
  return out;
}

// The same failure or the same output; false where ICU cannot say (labels beyond its limit).
bool agrees(std::string_view domain, std::string& why) {
  const auto icu = testing::icu_domain_to_ascii(domain);
  if (icu.beyond_icu) return true;
  const auto ours = domain_to_ascii(domain);
  if (ours == icu.ascii) return true;
  why = shown(domain) + ": ours " + ours.value_or("<failure>") + ", ICU " + icu.ascii.value_or("<failure>");
  return false;
}

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

TEST(DomainToAsciiAgainstIcu, EveryCodePointAloneAndBetweenLetters) {
  int disagreements = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!is_scalar(c)) continue;
    const std::u32string one(1, c);
    for (const auto& domain : {utf8(one), "a" + utf8(one) + "b"}) {
      std::string why;
      if (!agrees(domain, why) && ++disagreements <= 20) ADD_FAILURE() << why;
    }
  }
  EXPECT_EQ(disagreements, 0);
}

// Code points grouped by what they exercise; a label draws from one or two groups.
const std::vector<std::u32string> kGroups = {
    // Deviation characters, ignored ones, and the letters they sit between.
    U"\u00DF\u03C2\u200C\u200D\u00ADabcz\u03C3\u03B1",
    // Viramas and joiners with their scripts (Devanagari, Sinhala, Tamil, Myanmar, Khmer).
    U"\u094D\u0915\u0937\u0930\u200D\u200C\u0DCA\u0DBB\u0DD3\u0BCD\u0B95\u1039\u1000\u17D2\u1780",
    // Arabic joining types: dual, right, left (Manichaean, Phags-pa), transparent, causing.
    U"\u0628\u0644\u0647\u0627\u0648\u0631\U00010ACD\uA872\u064B\u0610\u0640\u200C\u200D",
    // Bidi: Hebrew and Arabic letters, Arabic-Indic and extended digits, ASCII digits, marks.
    U"\u05D0\u05D1\u05EA\u0627\u0628\u0660\u0669\u06F0\u06F9019\u05B0\u0591\u064Eab+,:#$!",
    // Combining marks of many classes, spacing marks, enclosing marks.
    U"\u0300\u0301\u0308\u0323\u0327\u0338\u0345\u05B0\u093C\u0903\u20DD\u1AB0\u302A\U0001D165",
    // Composing across the mapping: capitals, compatibility and excluded forms, Hangul jamo.
    U"AEIOU\u212B\u2126\u017F\u1E9B\u0340\u0344\u0F73\u0958\uFB01\u3392\uFF21\u00C5\u1100\u1161\u11A8\uAC00",
    // Other scripts and symbols, mapped dots and a few disallowed code points.
    U"\u4E2D\u6587\u0436\u0416\u03A3\u2665\u2260=<>\u3002\uFF0E\uFFFD\u0378\U000E0001-_",
};

std::u32string random_label(std::mt19937_64& rng) {
  const auto& first = kGroups[rng() % kGroups.size()];
  const auto& second = rng() % 3 == 0 ? kGroups[rng() % kGroups.size()] : first;
  std::u32string label;
  for (std::size_t n = 1 + rng() % 8; n > 0; --n) {
    const auto& group = rng() % 4 == 0 ? second : first;
    label += group[rng() % group.size()];
  }
  return label;
}

// An "xn--" label: the Punycode of a random label, broken now and then.
std::string ace_label(std::mt19937_64& rng) {
  std::u32string label = random_label(rng);
  for (auto& c : label)
    if (c >= 'A' && c <= 'Z') c += 0x20;
  const auto code = punycode_encode(label);
  std::string ace = "xn--" + code.value_or("");
  switch (rng() % 6) {
    case 0: ace[4 + rng() % (ace.size() - 4)] = "az09-!"[rng() % 6]; break;
    case 1: ace.resize(4 + rng() % (ace.size() - 3)); break;
    case 2: ace += "9"; break;
    case 3: ace = "XN--" + ace.substr(4); break;
    default: break;
  }
  return ace;
}

std::string random_domain(std::mt19937_64& rng) {
  std::string domain;
  const std::size_t labels = 1 + rng() % 3;
  for (std::size_t i = 0; i < labels; ++i) {
    if (i > 0) domain += rng() % 8 == 0 ? "\u3002" : ".";
    domain += rng() % 5 == 0 ? ace_label(rng) : utf8(random_label(rng));
  }
  return domain;
}

TEST(DomainToAsciiAgainstIcu, AMillionRandomLabelsAndHosts) {
  std::mt19937_64 rng(20240617);
  int disagreements = 0, accepted = 0;
  constexpr int kInputs = 1'000'000;
  for (int i = 0; i < kInputs; ++i) {
    const std::string domain = random_domain(rng);
    std::string why;
    if (!agrees(domain, why) && ++disagreements <= 20) ADD_FAILURE() << why;
    accepted += domain_to_ascii(domain).has_value();
  }
  EXPECT_EQ(disagreements, 0);
  // Both outcomes are common, or the draw would test little.
  EXPECT_GT(accepted, kInputs / 10);
  EXPECT_LT(accepted, kInputs * 9 / 10);
}

// Labels past ICU's Punycode limit of 1000 code points are compared only up to it.
TEST(DomainToAsciiAgainstIcu, LongLabels) {
  std::mt19937_64 rng(7);
  for (std::size_t length : {60, 63, 64, 200, 999, 1000}) {
    std::u32string label;
    while (label.size() < length) label += kGroups[rng() % 2 == 0 ? 5 : 6][rng() % 10];
    std::string why;
    EXPECT_TRUE(agrees(utf8(label), why)) << why;
  }
}

TEST(DebugFormAgainstIcu, PrintableAndGraphemeExtendOfEveryCodePoint) {
  int disagreements = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool same = unicode::is_printable(c) == testing::icu_printable(c) &&
                      unicode::properties(c).grapheme_extend() == testing::icu_grapheme_extend(c);
    if (!same && ++disagreements <= 20) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace ambrelin
