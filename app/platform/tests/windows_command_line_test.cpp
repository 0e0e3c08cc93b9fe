/*
 * These tests check which paths cmd_start_command_line turns into a "cmd /C start" line and which
 * it refuses, leaving them to the shell.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ambrelin {
namespace {

TEST(CmdStartCommandLine, QuotesEveryPathThatCmdTakesLiterally) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> line;
  };
  // The first three paths are quoted as they stand, even with &, ^, parentheses or non-ASCII
  // letters, and the empty first argument stops start from taking the quoted path as a window
  // title.
  const Case cases[] = {
      {"C:\\Users\\ann\\Temp\\outlook_draft.eml", "cmd /C start \"\" \"C:\\Users\\ann\\Temp\\outlook_draft.eml\""},
      {"C:\\Users\\Tom&whoami&rem\\d.eml", "cmd /C start \"\" \"C:\\Users\\Tom&whoami&rem\\d.eml\""},
      {"C:\\a^b (x)\\\u00dc\u0436.eml", "cmd /C start \"\" \"C:\\a^b (x)\\\u00dc\u0436.eml\""},
      // Expanded by cmd inside quotes (always, or with delayed expansion): left to the shell.
      {"C:\\A%OS%B\\d.eml", std::nullopt},
      {"C:\\bang!x!\\d.eml", std::nullopt},
      {"C:\\a\"b.eml", std::nullopt},
      {"C:\\a\r\nb.eml", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto line = platform::cmd_start_command_line(c.path);
    // The expected string_view is turned into an optional string, so the two optionals compare
    // directly.
    EXPECT_EQ(line, c.line ? std::optional<std::string>(*c.line) : std::nullopt) << c.path;
  }
}

}  // namespace
}  // namespace ambrelin
