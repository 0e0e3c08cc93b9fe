/*
 * Unit tests for the shared text helpers: trimming white space at both ends, repairing invalid
 * UTF-8, dropping the extended-length path prefix, and wording system error text. The error text
 * is built from a fake error category that the test support provides.
 */
#include "core/text.h"
#include "core/paths.h"
#include "core/system_error.h"

#include <gtest/gtest.h>

#include "testing/fake_desktop.h"

namespace ambrelin {
namespace {

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtTheEndsOnly) {
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F"
      "\xE3\x80\x80";
  // White space inside the text, a no-break space among it, stays; only the runs at both ends go.
  EXPECT_EQ(trim_white_space(all + "a \xC2\xA0 b" + all), "a \xC2\xA0 b");
  // Text made only of white space trims to empty.
  EXPECT_EQ(trim_white_space(all), "");
  // Neighbours of white space that are not: U+200B, U+180E, U+FEFF.
  for (std::string_view kept : {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\xEF\xBB\xBF"})
    EXPECT_EQ(trim_white_space(kept), kept);
}

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  // Each truncated sequence costs one replacement, while a byte that can neither start nor
  // continue a sequence costs one replacement of its own.
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(ExtendedPrefix, IsDroppedOnlyAtTheStart) {
  EXPECT_EQ(without_extended_prefix("\\\\?\\C:\\Temp\\a.pdf"), "C:\\Temp\\a.pdf");
  EXPECT_EQ(without_extended_prefix("C:\\Temp\\a.pdf"), "C:\\Temp\\a.pdf");
  // The prefix without its closing backslash is not the prefix, so it is kept as it stands.
  EXPECT_EQ(without_extended_prefix("\\\\?"), "\\\\?");
  // Paths that lack the prefix, POSIX ones included, come back unchanged.
  EXPECT_EQ(without_extended_prefix("/tmp/a.pdf"), "/tmp/a.pdf");
}

TEST(SystemErrorText, AppendsTheCode) {
  // The error's message comes first, then its code in parentheses.
  EXPECT_EQ(system_error_text(testing::make_error_code(testing::FakeError::no_space)),
            "fake: no space left (os error 28)");
}

}  // namespace
}  // namespace ambrelin
