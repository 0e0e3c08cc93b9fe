#include "core/idna.h"

#include <gtest/gtest.h>

#include <random>

#include "core/unicode.h"

namespace ambrelin {
namespace {

// RFC 3492's samples and a few of our own.
struct PunycodeCase {
  std::u32string_view text;
  std::string_view code;
};
constexpr PunycodeCase kPunycode[] = {
    {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {U"\u0644\u064A\u0647\u0645\u0627\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
     "egbpdh9ar9a4egdheuuwm"},
    {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {U"-> $1.00 <-", "-> $1.00 <--"},
    {U"b\u00FCcher", "bcher-kva"},
    {U"\U0001F600\u00E9", "9ca1767w"},
    {U"", ""},
    {U"\U0010FFFF", "dn32g"},  // the last code point
};

TEST(Punycode, EncodesAndDecodesTheSamples) {
  for (const auto& c : kPunycode) {
    EXPECT_EQ(punycode_encode(c.text), c.code) << c.code;
    EXPECT_EQ(punycode_decode(c.code), c.text) << c.code;
  }
}

TEST(Punycode, RefusesWhatIsNoPunycode) {
  for (std::string_view code : {
           "tda!",          // not a digit
           "-tda",          // a delimiter first is read as a digit
           "99",            // ends inside a number
           "99999999999a",  // the delta outgrows 31 bits
           "en32g",         // U+110000
           "bb0c",          // a surrogate
           "t\xC3\xA9sla",  // not ASCII
       })
    EXPECT_FALSE(punycode_decode(code)) << code;
}

// Labels far beyond the short ones of everyday hosts take the n log n encoder; the decoder gives
// each back whole, for every length around the switch between the two encoders.
TEST(Punycode, GivesLongLabelsBack) {
  std::mt19937_64 rng(3);
  for (std::size_t length : {63, 64, 65, 66, 200, 5000, 100000}) {
    std::u32string label;
    while (label.size() < length) {
      const auto c = static_cast<char32_t>(rng() % 3 == 0 ? 'a' + rng() % 26 : 0xA0 + rng() % 0x3000);
      label.push_back(c);
    }
    const auto code = punycode_encode(label);
    ASSERT_TRUE(code) << length;
    EXPECT_EQ(punycode_decode(*code), label) << length;
  }
}

struct DomainCase {
  std::string_view domain;
  std::optional<std::string_view> ascii;
};
const DomainCase kDomains[] = {
    {"B\xC3\xBC"
     "cher.DE",
     "xn--bcher-kva.de"},                // mapped, then Punycode
    {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // a deviation stays
    {"a\xE3\x80\x82"
     "b\xEF\xBC\x8E"
     "c",
     "a.b.c"},  // dots that map to "."
    {"a\xC2\xAD"
     "b",
     "ab"},                                              // ignored
    {"cafe\xCC\x81", "xn--caf-dma"},                     // NFC across the mapping
    {"\xE2\x84\xAB", "xn--5ca"},                         // the Angstrom sign maps to a ring
    {"xn--zca.xn--bcher-kva", "xn--zca.xn--bcher-kva"},  // ACE labels stay
    {"XN--ZCA", "xn--zca"},
    {"-x.y-.ab--c", "-x.y-.ab--c"},                             // no hyphen rules
    {"a..b.", "a..b."},                                         // empty labels are no error
    {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e"},  // ZWJ after a virama
    {"\xD9\x84\xE2\x80\x8C\xD8\xA7", "xn--mgb1ds31i"},          // ZWNJ between joining letters
    {"\xD7\x90\xD7\x91.com", "xn--4dbc.com"},                   // a right-to-left label
    {"a\xE2\x80\x8D"
     "b",
     std::nullopt},  // ZWJ without a virama
    {"a\xE2\x80\x8C"
     "b",
     std::nullopt},                 // ZWNJ between letters that do not join
    {"1a.\xD8\xA7", std::nullopt},  // bidi domain: a label starting with a digit
    {"\xD7\x90"
     "1\xD9\xA1",
     std::nullopt},  // European and Arabic digits in one RTL label
    {"\xCC\x81"
     "a",
     std::nullopt},                   // a leading combining mark
    {"a\xEF\xBF\xBD", std::nullopt},  // U+FFFD is disallowed
    {"a\xFF"
     "b",
     std::nullopt},                      // not UTF-8
    {"xn--abc-", std::nullopt},          // decodes to ASCII alone
    {"xn--", std::nullopt},              // decodes to nothing
    {"xn--a", std::nullopt},             // decodes to U+0080, disallowed
    {"xn--te\xC5\xA1la", std::nullopt},  // not ASCII after "xn--"
    {"xn--ls8h.xn--zca", "xn--ls8h.xn--zca"},
    {"xn--e-xbb", std::nullopt},   // decodes to "e" and U+0301: not NFC
    {"xn--8i7caa", std::nullopt},  // decodes to fullwidth letters, which map
};

TEST(DomainToAscii, FollowsTheStandardsRules) {
  for (const auto& c : kDomains) {
    const auto ascii = domain_to_ascii(c.domain);
    EXPECT_EQ(ascii, c.ascii ? std::optional<std::string>(*c.ascii) : std::nullopt) << c.domain;
  }
}

// ICU gives up on a label of more than 1000 code points; the Standard sets no such limit.
TEST(DomainToAscii, TakesALabelOfAnyLength) {
  std::u32string label;
  for (int i = 0; i < 4000; ++i) label += static_cast<char32_t>(0x4E00 + i % 500);
  std::string domain = "a.";
  for (char32_t c : label)
    domain += std::string{static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
  const auto ascii = domain_to_ascii(domain);
  ASSERT_TRUE(ascii);
  ASSERT_TRUE(ascii->starts_with("a.xn--"));
  EXPECT_EQ(punycode_decode(ascii->substr(6)), label);
}

TEST(UnicodeTables, RecordTheirUnicodeVersion) {
  EXPECT_FALSE(unicode::unicode_version().empty());
  EXPECT_EQ(unicode::unicode_version().find_first_not_of("0123456789."), std::string_view::npos);
}

}  // namespace
}  // namespace ambrelin
