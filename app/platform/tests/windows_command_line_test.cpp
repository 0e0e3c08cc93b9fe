#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace ambrelin {
namespace {

TEST(WindowsCommandLine, QuotesWhatTheChildMustGetBackWhole) {
  using platform::windows_command_line;
  EXPECT_EQ(windows_command_line("cmd", {"/C", "start", "", "C:\\Users\\ann\\AppData\\Local\\Temp\\outlook_draft.eml"}),
            "\"cmd\" /C start \"\" C:\\Users\\ann\\AppData\\Local\\Temp\\outlook_draft.eml");
  EXPECT_EQ(windows_command_line("cmd", {"/C", "start", "", "C:\\Users\\Ann Lee\\Temp\\outlook_draft.eml"}),
            "\"cmd\" /C start \"\" \"C:\\Users\\Ann Lee\\Temp\\outlook_draft.eml\"");
  EXPECT_EQ(windows_command_line("p", {"tab\there", "trailing slash\\", "a\"b", "a\\\"b", "x\\\\y"}),
            "\"p\" \"tab\there\" \"trailing slash\\\\\" a\\\"b a\\\\\\\"b x\\\\y");
}

}  // namespace
}  // namespace ambrelin
