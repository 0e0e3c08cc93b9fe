/*
 * These tests check the pure functions that turn a SchemeRegistration into Windows registry steps,
 * a desktop entry's text, and a mimeapps-style list with the scheme's default handler set. Each
 * test starts from the constant kRegistration and, where the quoting depends on it, changes only
 * program_path on a copy.
 */
#include "platform/scheme_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

namespace ambrelin {
namespace {

// The fields feed the expectations in order: the first becomes the key under Software\Classes and
// the x-scheme-handler type, the second the key's default value and the entry's Name, the third
// the program path, and the fourth the desktop file's name before ".desktop".
const platform::SchemeRegistration kRegistration{"vsk-ambrelin", "URL:com.veltrasko.ambrelin protocol",
                                                 "C:\\Program Files\\Veltrasko Ambrelin\\veltrasko-ambrelin.exe",
                                                 "com.veltrasko.ambrelin"};

TEST(SchemeRegistration, WritesTheFourRegistryValuesInOrder) {
  const auto steps = platform::registry_steps(kRegistration);
  // ASSERT rather than EXPECT, so a wrong count stops the test before steps[i] is indexed past its
  // end.
  ASSERT_EQ(steps.size(), 4u);
  const std::string exe = "C:\\Program Files\\Veltrasko Ambrelin\\veltrasko-ambrelin.exe";
  // Each row is key, value name and data; an empty value name is the key's default value, and the
  // exe's ",0" picks its first icon.
  const std::vector<std::array<std::string, 3>> want = {
      {"Software\\Classes\\vsk-ambrelin", "", "URL:com.veltrasko.ambrelin protocol"},
      {"Software\\Classes\\vsk-ambrelin", "URL Protocol", ""},
      {"Software\\Classes\\vsk-ambrelin\\DefaultIcon", "", exe + ",0"},
      {"Software\\Classes\\vsk-ambrelin\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i].key, want[i][0]) << i;
    EXPECT_EQ(steps[i].value_name, want[i][1]) << i;
    EXPECT_EQ(steps[i].data, want[i][2]) << i;
  }
}

TEST(SchemeRegistration, TheDesktopEntryQuotesAnyProgramPath) {
  auto r = kRegistration;
  r.program_path = "/opt/a b/$x`y\"z\\w/veltrasko-ambrelin";
  // Exec is escaped twice: inside its quotes, $, `, " and backslash get a backslash, and then
  // every backslash in the value is doubled again. So $ ends up with two backslashes in the file
  // and the path's one backslash becomes four, while Icon only doubles the backslash.
  EXPECT_EQ(platform::desktop_entry(r),
            "[Desktop Entry]\nType=Application\nName=URL:com.veltrasko.ambrelin protocol\n"
            "Exec=\"/opt/a b/\\\\$x\\\\`y\\\\\"z\\\\\\\\w/veltrasko-ambrelin\" %u\n"
            "Icon=/opt/a b/$x`y\"z\\\\w/veltrasko-ambrelin\n"
            "MimeType=x-scheme-handler/vsk-ambrelin;\nNoDisplay=true\nTerminal=false\n");
  // GLib looks for the first word as it stands, so a path with "%" is the shell's argument.
  r.program_path = "/opt/100%/veltrasko-ambrelin";
  // The path becomes sh's $0 and the %u arguments become "$@"; a lone % in it is written %% in the
  // file.
  EXPECT_THAT(platform::desktop_entry(r),
              ::testing::HasSubstr("\nExec=sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" "
                                   "\"/opt/100%%/veltrasko-ambrelin\" %u\n"));
}

TEST(SchemeRegistration, TheDefaultHandlerIsSetAndTheRestKept) {
  struct Case {
    std::string before, after;
  };
  const std::string entry = "x-scheme-handler/vsk-ambrelin=com.veltrasko.ambrelin.desktop\n";
  // The cases cover an empty file, a file without the section, which gets a blank line and a new
  // section, and an entry added at the end of its section before [Other]. The last case replaces a
  // key written with spaces around "=", while a key that only begins with the scheme's name stays.
  const Case cases[] = {
      {"", "[Default Applications]\n" + entry},
      {"[Added Associations]\ntext/plain=a.desktop\n",
       "[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\n" + entry},
      {"[Default Applications]\ntext/html=b.desktop\n[Other]\nx=y\n",
       "[Default Applications]\ntext/html=b.desktop\n" + entry + "[Other]\nx=y\n"},
      {"[Default Applications]\nx-scheme-handler/vsk-ambrelin = "
       "old.desktop\nx-scheme-handler/vsk-ambrelin-2=c.desktop\n",
       "[Default Applications]\n" + entry + "x-scheme-handler/vsk-ambrelin-2=c.desktop\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::with_default_handler(c.before, kRegistration), c.after) << c.before;
}

TEST(SchemeRegistration, APlainProgramPathStandsUnquoted) {
  auto r = kRegistration;
  r.program_path = "/opt/ambrelin/veltrasko-ambrelin";
  // A path with nothing to escape stands bare before %u.
  EXPECT_THAT(platform::desktop_entry(r), ::testing::HasSubstr("\nExec=/opt/ambrelin/veltrasko-ambrelin %u\n"));
}

}  // namespace
}  // namespace ambrelin
