/*
 * Tests URL parsing against the web-platform-tests data files in the test data directory, checks
 * the link parts that the deep-link router reads, and tests form-urlencoded and chunk-parameter
 * decoding. A randomised test compares the parsed query and chunk parameters with the plain
 * byte-at-a-time reference functions written here. Hosts whose IDNA mapping differs between the
 * tables' Unicode version and the data are skipped only when the tables predate Unicode 16. The
 * number of skipped hosts is checked, so the skip list cannot drift from the data unnoticed.
 */
#include "core/deep_link.h"
#include "core/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <random>
#include <set>

#include "core/text.h"
#include "core/unicode.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Parses the named file under the wpt-url folder of the test data directory and returns its
// top-level array; boost::json throws if the text is not JSON or not an array, which fails the
// test.
boost::json::array wpt_cases(std::string_view file) {
  const auto text = testing::read_all(std::string(AMBRELIN_TEST_DATA) + "/wpt-url/" + std::string(file));
  return boost::json::parse(text).as_array();
}

// The `at` call throws when the key is missing, and `as_string` throws when the value is not a
// string, so a malformed case fails the test loudly.
std::string text_of(const boost::json::object& test, std::string_view key) {
  return std::string(test.at(key).as_string());
}

// Every case of the web-platform-tests URL data: a base that fails to parse fails the case.
TEST(ParseUrl, PassesTheWebPlatformTests) {
  int checked = 0;
  for (const auto& entry : wpt_cases("urltestdata.json")) {
    if (!entry.is_object()) continue;  // a comment
    const auto& test = entry.as_object();
    const auto input = text_of(test, "input");
    const auto* base_value = test.if_contains("base");
    // A base that is absent or not a string means the input is parsed on its own.
    const auto base_text = base_value && base_value->is_string() ? std::optional(text_of(test, "base")) : std::nullopt;
    const auto base = base_text ? parse_url(*base_text) : std::nullopt;
    // When a base is given but does not parse, the input is not parsed at all and the case counts
    // as a failed parse, which passes only cases that expect failure.
    const auto url = base_text && !base ? std::nullopt : parse_url(input, base ? &*base : nullptr);
    const auto where = "input <" + input + "> base <" + base_text.value_or("") + ">";
    ++checked;
    if (test.contains("failure")) {
      // The streamed message is evaluated only when the expectation fails, that is when url holds
      // a value, so url-> is never reached on an empty optional.
      EXPECT_FALSE(url) << where << " gave " << url->get_href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << where << " failed";
      continue;
    }
    EXPECT_EQ(url->get_href(), text_of(test, "href")) << where;
    EXPECT_EQ(url->get_protocol(), text_of(test, "protocol")) << where;
    EXPECT_EQ(url->username, text_of(test, "username")) << where;
    EXPECT_EQ(url->password, text_of(test, "password")) << where;
    EXPECT_EQ(url->get_host(), text_of(test, "host")) << where;
    EXPECT_EQ(url->get_hostname(), text_of(test, "hostname")) << where;
    EXPECT_EQ(url->get_port(), text_of(test, "port")) << where;
    EXPECT_EQ(url->get_pathname(), text_of(test, "pathname")) << where;
    EXPECT_EQ(url->get_search(), text_of(test, "search")) << where;
    EXPECT_EQ(url->get_hash(), text_of(test, "hash")) << where;
  }
  // Guards against a data file that is empty or whose cases were mostly skipped.
  EXPECT_GT(checked, 800);
}

// Characters whose IDNA mapping changed after Unicode 15.0, the version of Debian 12's ICU that
// our tables are made from: with those tables these hosts fail or map to "ss", where the data
// expects the later mapping.
const std::set<std::string> kNewerIdnaMappings = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

// The major number of the tables' version: for example, "15.0" gives 15 because stoi stops at the
// dot.
bool tables_predate_unicode_16() { return std::stoi(std::string(unicode::unicode_version())) < 16; }

// Hosts through the parser, as the web-platform tests of domain to ASCII take them.
TEST(ParseUrl, PassesTheWebPlatformHostTests) {
  int checked = 0;
  std::size_t passed_over = 0;
  for (const auto& entry : wpt_cases("toascii.json")) {
    if (!entry.is_object()) continue;
    const auto& test = entry.as_object();
    const auto input = text_of(test, "input");
    // These hosts are skipped only with older tables; with newer tables they must pass like the
    // rest.
    if (kNewerIdnaMappings.contains(input) && tables_predate_unicode_16()) {
      ++passed_over;
      continue;
    }
    // Each host is placed in an https URL so that the special-scheme host parser runs on it; the
    // fixed path checks that the host does not spill into it.
    const auto url = parse_url("https://" + input + "/x");
    ++checked;
    // A null output means the host must be rejected.
    if (test.at("output").is_null()) {
      EXPECT_FALSE(url) << "<" << input << "> gave " << url->get_href();
      continue;
    }
    const auto output = text_of(test, "output");
    if (!url) {
      ADD_FAILURE() << "<" << input << "> failed";
      continue;
    }
    EXPECT_EQ(url->get_host(), output) << input;
    EXPECT_EQ(url->get_hostname(), output) << input;
    EXPECT_EQ(url->get_pathname(), "/x") << input;
    EXPECT_EQ(url->get_href(), "https://" + output + "/x") << input;
  }
  EXPECT_GT(checked, 50);
  // With older tables every listed host must have been met, so the list cannot hold names the data
  // lacks; with newer tables nothing may be skipped.
  EXPECT_EQ(passed_over, tables_predate_unicode_16() ? kNewerIdnaMappings.size() : 0);
}

// What the deep-link road reads of a link: host absent or kept in its case, path as written.
struct LinkCase {
  std::string_view input;
  std::string_view scheme;
  std::optional<std::string_view> host;
  std::string_view path;
  std::optional<std::string_view> query;
};
// The cases show that the scheme is lowercased while the host keeps its case, that a trailing "?"
// gives an empty rather than absent query, and that a drive path parses as scheme "c" with no
// host. They also show that surrounding space is trimmed, tabs and newlines inside are dropped,
// and invalid bytes come out percent-encoded as the replacement character.
const LinkCase kLinks[] = {
    {"vsk-ambrelin://print/print-pdf?file_name=a.pdf", "vsk-ambrelin", "print", "/print-pdf", "file_name=a.pdf"},
    {"VSK-Ambrelin://PRINT/print-pdf/", "vsk-ambrelin", "PRINT", "/print-pdf/", std::nullopt},
    {"vsk-ambrelin://email", "vsk-ambrelin", "email", "", std::nullopt},
    {"vsk-ambrelin://email/a%20b?", "vsk-ambrelin", "email", "/a%20b", ""},
    {"C:\\docs\\a.pdf", "c", std::nullopt, "\\docs\\a.pdf", std::nullopt},
    {"vsk-ambrelin:print/print-pdf", "vsk-ambrelin", std::nullopt, "print/print-pdf", std::nullopt},
    {"  vsk-ambrelin://pr\tint/p\nath?q=a b\r\n", "vsk-ambrelin", "print", "/path", "q=a%20b"},
    {"vsk-ambrelin://email/\xFF?\xC3", "vsk-ambrelin", "email", "/%EF%BF%BD", "%EF%BF%BD"},
};

TEST(ParseUrl, GivesTheLinkPartsTheRouterReads) {
  for (const auto& c : kLinks) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->get_pathname(), c.path) << c.input;
    EXPECT_EQ(url->query, c.query) << c.input;
  }
}

TEST(ParseUrl, FailsOnTextThatIsNoUrl) {
  // Empty and blank text, text with no scheme, a special scheme with no host, a host with a space
  // and an unclosed IPv6 bracket must each fail.
  for (std::string_view input : {"", "   ", "no scheme", "/print-pdf", "http://", "https://exa mple/", "http://[::1/"})
    EXPECT_FALSE(parse_url(input)) << input;
}

struct FormCase {
  std::string_view input;
  std::vector<std::pair<std::string, std::string>> pairs;
};
// Empty pieces between ampersands are dropped, a piece with no "=" is a name with an empty value,
// and only the first "=" splits. Plus becomes a space but %2B stays a plus, malformed escapes pass
// through as written, and invalid UTF-8 left after decoding is replaced.
const FormCase kForms[] = {
    {"", {}},
    {"&&=&", {{"", ""}}},
    {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
    {"name&=value", {{"name", ""}, {"", "value"}}},
    {"data=QUJD==", {{"data", "QUJD=="}}},
    {"a+b=c+d%20e", {{"a b", "c d e"}}},
    {"plus=%2B%2b", {{"plus", "++"}}},
    {"bad=%zz%4%", {{"bad", "%zz%4%"}}},
    {"nul=%00", {{"nul", std::string(1, '\0')}}},
    {"euro=%E2%82%AC&cut=%E2%82&raw=\xFF",
     {{"euro", "\xE2\x82\xAC"}, {"cut", "\xEF\xBF\xBD"}, {"raw", "\xEF\xBF\xBD"}}},
    {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
};

TEST(ParseFormUrlencoded, SplitsDecodesAndKeepsOrder) {
  for (const auto& c : kForms) EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << c.input;
}

TEST(ChunkParamsFromQuery, KeepsTheLastValueOfARepeatedName) {
  // A repeated name keeps its last value, and a bare name at the end sets that value to empty.
  EXPECT_THAT(chunk_params_from_query("file_name=a.pdf&chunk_index=0&file_name=b.pdf&file_name"),
              UnorderedElementsAre(Pair("file_name", ""), Pair("chunk_index", "0")));
  EXPECT_THAT(chunk_params_from_query("file_name=a.pdf&file_name=b.pdf"), ElementsAre(Pair("file_name", "b.pdf")));
  EXPECT_THAT(chunk_params_from_query(""), IsEmpty());
}

TEST(ChunkParamsFromQuery, TakesAWholeLinkPayloadUnchanged) {
  std::string payload;
  // Builds a payload of at least 1 MiB from pieces with slashes and plus signs, so that a long
  // query is checked to come through whole.
  for (int i = 0; payload.size() < (1u << 20); ++i) payload += "QUJD/+9a" + std::to_string(i % 10);
  const auto escaped = [&] {
    std::string out;
    // Only plus is escaped, as %2B, so the decoder gives a plus back; slashes need no escape in a
    // query.
    for (char ch : payload) out += ch == '+' ? "%2B" : std::string(1, ch);
    return out;
  }();
  // The trailing "==" and the fragment check that the last value ends at the "#" and keeps its
  // padding.
  const auto url = parse_url("vsk-ambrelin://email/send-email-chunk?transfer_id=t&chunk_data=" + escaped + "==#end");
  ASSERT_TRUE(url);
  const auto params = chunk_params_from_query(*url->query);
  EXPECT_EQ(params.at("chunk_data"), payload + "==");
  EXPECT_EQ(params.at("transfer_id"), "t");
  EXPECT_EQ(url->fragment, "end");
}

TEST(ChunkParamsFromQuery, TurnsUnescapedPlusSignsIntoBlanks) {
  // An unescaped plus in base64 data decodes as a blank, so a sender's plus survives only when
  // written as %2B.
  EXPECT_EQ(chunk_params_from_query("chunk_data=QU+J/RA==").at("chunk_data"), "QU J/RA==");
}

// The query and its pairs the plain way, a byte at a time as the Standard words it, to hold the
// vector searches against. `input` is what follows the "?" of a link that needs no cleaning
// but at its end.
std::string reference_query(std::string_view input, bool special) {
  // Repairs UTF-8 first, strips tabs and newlines anywhere, trims trailing spaces and controls up
  // to 0x20, cuts at the first "#", then percent-encodes by the query set.
  std::string text = lossy_utf8(input);
  std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  std::string out;
  for (const char c : text.substr(0, text.find('#'))) {
    const auto b = static_cast<unsigned char>(c);
    // The replacement bytes that lossy_utf8 inserts lie above 0x7E, so they are encoded too; the
    // single quote is encoded only for special schemes.
    const bool encode = b < 0x21 || b > 0x7E || c == '"' || c == '<' || c == '>' || (special && c == '\'');
    if (!encode) {
      out.push_back(c);
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    // Upper-case hex of each nibble: for example, '"' (0x22) gives %22.
    out += {'%', kHex[b >> 4], kHex[b & 15]};
  }
  return out;
}

// Plus becomes a space before any escape is read; a "%" followed by two hex digits becomes one
// byte, and any other "%" is kept as written. The bytes are made valid UTF-8 at the end.
std::string reference_form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      // For example, %2b gives byte 0x2B, a plus, which the first branch no longer sees because i
      // steps past both digits.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return lossy_utf8(out);
}

std::map<std::string, std::string> reference_params(std::string_view query) {
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  // Runs one step past the last ampersand so the final piece is read; start ends at size + 1.
  while (start <= query.size()) {
    // find returns npos when there is no further ampersand, which is clamped to the end of the
    // query.
    const auto amp = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // A later piece overwrites an earlier one with the same name, matching the last-value rule.
    params[reference_form_decode(piece.substr(0, eq))] =
        eq == std::string_view::npos ? "" : reference_form_decode(piece.substr(eq + 1));
  }
  return params;
}

// Queries of every length around the vector widths, from bytes that each mean something to the
// reader: escapes whole, cut and bad, separators, bytes to encode, and UTF-8 whole and broken.
std::string random_query(std::mt19937& rng) {
  // Each piece is something the reader treats specially: whole, cut and bad escapes, separators,
  // bytes to encode, and whole and broken UTF-8.
  static const std::vector<std::string> kPieces = {
      "A",   "z",         "9",   "/",    "=",    "&",        "+",        "%",    "%2B",  "%2b",       "%4",
      "%zz", "%E2%82%AC", "%C3", "%00",  "#",    " ",        "\"",       "<",    ">",    "'",         "`",
      "\t",  "\n",        "\r",  "\x01", "\x7F", "\xC3\xA9", "\xE2\x82", "\xFF", "QUJD", "chunk_data"};
  // Lengths run from 0 to 300; the last piece may take the query a little past the drawn length.
  const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
  std::string query;
  while (query.size() < length) query += kPieces[rng() % kPieces.size()];
  return query;
}

TEST(QueryReader, GivesWhatTheStandardsStepsGiveForRandomQueries) {
  // A fixed seed gives the same queries on every run, so a failure reproduces.
  std::mt19937 rng(29);
  for (int round = 0; round < 20000; ++round) {
    std::string query = random_query(rng);
    // Now and then a long plain run, so that the searches cross many vectors before a stop.
    if (round % 16 == 0) query.insert(rng() % (query.size() + 1), std::string(rng() % 700, 'x'));
    for (const bool special : {false, true}) {
      // The same query follows a special https URL and the app's own scheme, which differ in
      // whether the single quote is encoded.
      const std::string link = (special ? "https://h/p?" : "vsk-ambrelin://print/p?") + query;
      const auto url = parse_url(link);
      ASSERT_TRUE(url) << link;
      ASSERT_EQ(url->query, reference_query(query, special)) << link;
      const auto params = chunk_params_from_query(*url->query);
      // Copied into a sorted map so that it compares with the reference whatever order
      // chunk_params_from_query keeps.
      const std::map<std::string, std::string> sorted(params.begin(), params.end());
      ASSERT_EQ(sorted, reference_params(*url->query)) << *url->query;
    }
  }
}

}  // namespace
}  // namespace ambrelin
