/*
 * Checks that a later start's working directory and arguments are joined into one text with bars,
 * and that parsing splits at every bar, keeps empty arguments and repairs invalid UTF-8.
 */
#include "core/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ambrelin {
namespace {

using ::testing::ElementsAre;

TEST(LaterStartText, JoinsWithBarsAndSplitsAtEveryBar) {
  EXPECT_EQ(later_start_text({"C:\\work", {"a.exe", "vsk-ambrelin://x"}}), "C:\\work|a.exe|vsk-ambrelin://x");
  EXPECT_EQ(later_start_text({"", {}}), "");
  const auto start = parse_later_start("\xFF|a||b");
  EXPECT_EQ(start.cwd, "\xEF\xBF\xBD");
  EXPECT_THAT(start.args, ElementsAre("a", "", "b"));
  // A text with no bar is taken as the working directory alone, with no arguments.
  EXPECT_THAT(parse_later_start("/home").args, ElementsAre());
}

}  // namespace
}  // namespace ambrelin
