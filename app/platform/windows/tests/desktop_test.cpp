/*
 * Tests of SystemDesktop against the real file system and shell: whole-file writes and reads,
 * replacement by rename, paths past MAX_PATH and past the system's longest, folder creation and
 * removal, canonical paths, the temporary folder, printing and opening. Each test works in its own
 * folder from scratch_dir. The shell tests build a Handler from an extension or scheme, a verb and
 * a log file, then read that log through wait_for_lines. TempFolder points TMP and TEMP at a
 * folder for one scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/wide.h"
#include "platform/windows/tests/support.h"

namespace ambrelin::platform {
namespace {

using testing::Handler;
using testing::scratch_dir;
using testing::wait_for_lines;

// Narrows the native wide path to UTF-8, so assertion messages can show it.
std::string utf8(const std::filesystem::path& path) { return windows::narrow(path.native()); }

TEST(WindowsDesktop, WritesAndReadsFilesWhole) {
  const auto desktop = std::make_shared<SystemDesktop>();
  const auto dir = scratch_dir(L"files \u00fc\u0436");
  // 3 << 20 is 3,145,728 bytes, large enough that a short read or write would show.
  const std::string big(3 << 20, 'x');
  // The second case is built with an explicit length of 6 so that its NUL stays in. Its CR LF and
  // 0x1A bytes would be changed by any text-mode translation.
  const std::string cases[] = {"", std::string("a\0b\r\n\x1a", 6), big};
  for (const auto& bytes : cases) {
    ASSERT_TRUE(desktop->write_file(dir / L"f\u00e9.bin", bytes));
    // Streaming the size names the failing case: 0, 6 or 3,145,728.
    EXPECT_EQ(platform::read_file(dir / L"f\u00e9.bin"), bytes) << bytes.size();
  }
  // Writing again truncates.
  ASSERT_TRUE(desktop->write_file(dir / L"f\u00e9.bin", "short"));
  EXPECT_EQ(platform::read_file(dir / L"f\u00e9.bin"), "short");

  EXPECT_EQ(platform::read_file(dir / L"missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(platform::read_file(dir));  // a folder is no file
  EXPECT_FALSE(desktop->write_file(dir / L"no-such-folder" / L"f", "x"));
  // The three-unit wide string keeps its NUL, and a path holding a NUL must be refused as
  // invalid_argument rather than cut short.
  EXPECT_EQ(desktop->write_file(std::wstring(L"a\0b", 3), "x").error(), std::errc::invalid_argument);
}

TEST(WindowsDesktop, ReplacesFilesByRenameAndLeavesNothingBeside) {
  const auto desktop = std::make_shared<SystemDesktop>();
  const auto dir = scratch_dir(L"replace");
  ASSERT_TRUE(desktop->write_file(dir / L"draft.eml", "old draft"));
  ASSERT_TRUE(desktop->replace_file(dir / L"draft.eml", "new draft"));
  EXPECT_EQ(platform::read_file(dir / L"draft.eml"), "new draft");
  ASSERT_TRUE(desktop->replace_file(dir / L"fresh.eml", "made"));
  EXPECT_EQ(platform::read_file(dir / L"fresh.eml"), "made");
  // Two entries, draft.eml and fresh.eml: no temporary file is left beside either of them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  // The longest name the file system takes: the new file beside it has a short name of its own.
  const std::wstring longest = std::wstring(251, L'n') + L".eml";
  ASSERT_TRUE(desktop->replace_file(dir / longest, "long"));
  EXPECT_EQ(platform::read_file(dir / longest), "long");
  // Removed so that the count below sees only draft.eml, fresh.eml and the folder taken.
  std::filesystem::remove(dir / longest);

  const auto missing = desktop->replace_file(dir / L"no-such-folder" / L"d.eml", "x");
  ASSERT_FALSE(missing);
  // A missing parent folder fails at the create stage, before anything is renamed.
  EXPECT_EQ(missing.error().stage, ReplaceStage::create);
  // A folder standing under the name cannot be replaced; the new file does not stay beside it.
  std::filesystem::create_directory(dir / L"taken");
  const auto taken = desktop->replace_file(dir / L"taken", "x");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().stage, ReplaceStage::replace);
  // Three entries, draft.eml, fresh.eml and taken: the file made for the failed replacement is
  // gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
}

// Paths past MAX_PATH, as a long document name in a job folder makes them.
TEST(WindowsDesktop, FilesAndFoldersPastMaxPath) {
  const auto desktop = std::make_shared<SystemDesktop>();
  // Two folders of 120 units and a 204-unit name add over 440 units to the scratch path, which the
  // assertion below checks.
  const auto dir = scratch_dir(L"long") / std::wstring(120, L'd') / std::wstring(120, L'e');
  const auto file = dir / (std::wstring(200, L'f') + L".pdf");
  ASSERT_GT(file.native().size(), std::size_t{MAX_PATH} + 100);
  ASSERT_TRUE(desktop->create_dirs(dir));
  ASSERT_TRUE(desktop->write_file(file, "%PDF-1"));
  EXPECT_EQ(platform::read_file(file), "%PDF-1");
  ASSERT_TRUE(desktop->replace_file(file, "%PDF-2"));
  EXPECT_EQ(platform::read_file(file), "%PDF-2");
  // Its final path is not asked for: Wine's GetFinalPathNameByHandleW gives none this long.
}

// Past the longest path the system takes, nothing is made: Wine would cut such a path short
// to a file of another name.
TEST(WindowsDesktop, RefusesPathsPastTheSystemsLongest) {
  const auto desktop = std::make_shared<SystemDesktop>();
  const auto dir = scratch_dir(L"longest");
  // 65,546 ASCII bytes, which widen to as many UTF-16 units.
  const std::string name(65536 + 10, 'n');
  const auto file = dir / windows::widen(name);
  // The error a call gave; none when it succeeded.
  const auto error = [](const auto& result) -> std::error_code {
    if (result) return {};
    // replace_file fails with a ReplaceError that carries its code in a field, while the other
    // calls fail with the error_code itself. The requires clause picks the right one.
    if constexpr (requires { result.error().error; })
      return result.error().error;
    else
      return result.error();
  };
  const auto too_long = windows::windows_error(ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(error(desktop->write_file(file, "x")), too_long);
  EXPECT_EQ(error(desktop->replace_file(file, "x")), too_long);
  EXPECT_EQ(error(desktop->create_dirs(file / L"d")), too_long);
  // The temporary file is made under a short name in dir, so only its commit meets the long name.
  auto temp = platform::create_temp_file(dir);
  ASSERT_TRUE(temp);
  ASSERT_TRUE((*temp)->write("x"));
  EXPECT_EQ(error((*temp)->commit(dir, name)), too_long);
  // Destroying the unfinished temporary file must remove it, leaving dir empty.
  temp->reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(WindowsDesktop, CreatesFoldersWithTheirParents) {
  const auto desktop = std::make_shared<SystemDesktop>();
  const auto dir = scratch_dir(L"dirs");
  const auto deep = dir / L"print-jobs" / L"42-0" / L"\u00e9";
  ASSERT_TRUE(desktop->create_dirs(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(desktop->create_dirs(deep));  // there already
  EXPECT_TRUE(desktop->create_private_dirs(dir / L"own"));
  ASSERT_TRUE(desktop->write_file(dir / L"file", "x"));
  // A file standing where the folder should be fails the call, and so does a folder asked for
  // below it.
  EXPECT_FALSE(desktop->create_dirs(dir / L"file"));
  EXPECT_FALSE(desktop->create_dirs(dir / L"file" / L"below"));
  // Only an empty folder is removed.
  EXPECT_FALSE(desktop->remove_empty_dir(dir / L"print-jobs" / L"42-0"));
  EXPECT_TRUE(desktop->remove_empty_dir(deep));
  EXPECT_FALSE(std::filesystem::exists(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep.parent_path()));
}

TEST(WindowsDesktop, CanonicalPathsAreExtendedLengthAndFinal) {
  const auto desktop = std::make_shared<SystemDesktop>();
  const auto dir = scratch_dir(L"canonical");
  ASSERT_TRUE(desktop->write_file(dir / L"a.pdf", "%PDF-"));
  const auto resolved = desktop->canonical(dir / L"." / L"a.pdf");
  ASSERT_TRUE(resolved) << resolved.error().message();
  // The extended-length prefix shows that the path was taken from the file system, and the ending
  // shows that the "." was resolved.
  EXPECT_TRUE(resolved->native().starts_with(L"\\\\?\\")) << utf8(*resolved);
  EXPECT_TRUE(resolved->native().ends_with(L"\\canonical\\a.pdf")) << utf8(*resolved);
  EXPECT_EQ(platform::read_file(*resolved), "%PDF-");
  EXPECT_TRUE(desktop->canonical(dir));
  EXPECT_EQ(desktop->canonical(dir / L"missing.pdf").error(), std::errc::no_such_file_or_directory);
}

// The temporary folder follows TMP, as a Windows parent's environment hands it down.
class TempFolder {
 public:
  // saved_tmp_ and saved_temp_ are set by their initializers before this body runs, so they hold
  // the values from before the change.
  explicit TempFolder(const std::filesystem::path& dir) {
    ::SetEnvironmentVariableW(L"TMP", dir.c_str());
    ::SetEnvironmentVariableW(L"TEMP", dir.c_str());
  }
  // The old values come back as the scope ends, including at the end of each loop pass in the
  // draft test.
  ~TempFolder() {
    ::SetEnvironmentVariableW(L"TMP", saved_tmp_.c_str());
    ::SetEnvironmentVariableW(L"TEMP", saved_temp_.c_str());
  }

 private:
  // Gives an empty string when the variable is unset or MAX_PATH units or longer.
  static std::wstring get(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return n < MAX_PATH ? std::wstring(value, n) : std::wstring();
  }
  std::wstring saved_tmp_ = get(L"TMP"), saved_temp_ = get(L"TEMP");
};

TEST(WindowsDesktop, TempFolderIsTheUsersWithoutTrailingSeparator) {
  const auto dir = scratch_dir(L"temp here");
  const TempFolder temp(dir);
  // scratch_dir gives a path with no trailing separator, so an equal result shows that temp_dir
  // added none.
  EXPECT_EQ(std::make_shared<SystemDesktop>()->temp_dir(), dir);
}

TEST(WindowsDesktop, PrintsThroughTheShellsPrintAction) {
  const auto desktop = std::make_shared<SystemDesktop>();
  const auto dir = scratch_dir(L"print");
  ASSERT_TRUE(desktop->write_file(dir / L"invoice \u00e9.pdf", "%PDF-1.4 body"));
  const auto pdf = desktop->canonical(dir / L"invoice \u00e9.pdf");
  ASSERT_TRUE(pdf);

  // No program offers "print" for PDF files: the shell's own code for that.
  const auto refused = desktop->print(*pdf);
  // No print handler exists yet, so the call must fail with the shell's code.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 31);

  const Handler reader(L".pdf", L"print", dir / L"print.log");
  ASSERT_TRUE(desktop->print(*pdf));
  const auto lines = wait_for_lines(dir / L"print.log", 1);
  ASSERT_EQ(lines.size(), 1u);
  // Only the ending is compared, so the extended-length prefix of the canonical path does not
  // matter.
  EXPECT_TRUE(lines[0].ends_with("\\print\\invoice \u00e9.pdf")) << lines[0];
  // The copy beside the log holds the PDF's bytes, showing that the handler reached the real file.
  EXPECT_EQ(testing::read_all(dir / L"print.log.copy"), "%PDF-1.4 body");
}

// Drafts in temporary folders whose names cmd would take apart if it parsed them unquoted or
// expanded them: each reaches the mail program under its own path, unchanged.
TEST(WindowsDesktop, OpensDraftsUnderAnyTemporaryFolder) {
  const auto desktop = std::make_shared<SystemDesktop>();
  const auto base = scratch_dir(L"open");
  const Handler mail(L".eml", L"open", base / L"mail.log");
  const std::wstring folders[] = {
      L"Tom&whoami&rem",
      L"car^et",
      L"bang!x!",
      L"a!OS!b",
      L"paren(x)",
      L"sp ace",
      L"\u00dcn\u00efc\u00f8d\u00e9-\u0436",
      L"50% off",
      L"A%NOPE%B",
      L"pct%%x",
      L"semi;co,eq=",
      L"apo'x",
      L"(a & b) ^ c!",
  };
  // opened is the count of log lines expected so far: each successful open adds exactly one.
  std::size_t opened = 0;
  for (const auto& folder : folders) {
    const auto dir = base / folder;
    std::filesystem::create_directory(dir);
    const TempFolder temp(dir);
    // The draft is placed through temp_dir, so each pass also checks that temp_dir follows TMP
    // into that odd folder.
    const auto draft = *desktop->temp_dir() / L"outlook_draft.eml";
    ASSERT_TRUE(desktop->write_file(draft, "X-Unsent: 1\r\n"));
    ASSERT_TRUE(desktop->open_file(draft)) << utf8(draft);
    const auto lines = wait_for_lines(base / L"mail.log", ++opened);
    ASSERT_EQ(lines.size(), opened) << utf8(draft);
    // The last line must equal the draft's UTF-8 path, with no character of the folder name
    // quoted, expanded or dropped.
    EXPECT_EQ(lines.back(), utf8(draft));
  }
}

TEST(WindowsDesktop, OpensAddressesWithTheHandlerOfTheirScheme) {
  const auto dir = scratch_dir(L"url");
  const Handler browser(L"ambrelin-test", L"open", dir / L"url.log");
  // The & and %41 must reach the handler as written, neither split nor percent-decoded.
  ASSERT_TRUE(std::make_shared<SystemDesktop>()->open_url("ambrelin-test://help/article?id=1&x=%41"));
  const auto lines = wait_for_lines(dir / L"url.log", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ambrelin-test://help/article?id=1&x=%41");
}

}  // namespace
}  // namespace ambrelin::platform
