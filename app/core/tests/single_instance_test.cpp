#include "core/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ambrelin {
namespace {

using ::testing::ElementsAre;

TEST(HandOver, EncodesAndDecodesTheMessage) {
  EXPECT_EQ(encode_hand_over({"C:\\work", {"a.exe", "vsk-ambrelin://x"}}),
            std::string("C:\\work|a.exe|vsk-ambrelin://x\0", 31));
  EXPECT_EQ(encode_hand_over({"", {}}), std::string("\0", 1));
  const auto start = decode_hand_over(std::string("\xFF|a||b\0ignored", 14));
  EXPECT_EQ(start.cwd, "\xEF\xBF\xBD");
  EXPECT_THAT(start.args, ElementsAre("a", "", "b"));
}

}  // namespace
}  // namespace ambrelin
