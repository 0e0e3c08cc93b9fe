/*
 * Runs the process helpers on Windows and checks what they give back. The argument test starts
 * this test program again as a child in its "args" role and reads back the lines that child writes
 * to a file. The other tests call the helpers in this process: the current folder as text, this
 * program's own path, and a thread started with a stack size of its own.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/wide.h"
#include "platform/windows/tests/support.h"

namespace ambrelin::platform {
namespace {

using testing::read_all;
using testing::run_child;
using testing::scratch_dir;

TEST(WindowsProcess, CommandLineArrivesAsUtf8Arguments) {
  const auto dir = scratch_dir(L"args");
  const auto out = dir / L"args.txt";
  // The arguments include an empty one, blanks, letters outside ASCII with one that needs a
  // surrogate pair, an embedded quote, and trailing backslashes that the child's quoting must keep
  // whole.
  const std::wstring args[] = {L"vsk-ambrelin://print/print-pdf?file_name=a%20b.pdf&x=1|2",
                               L"",
                               L"two words",
                               L"\u00c5sa \u0416\U0001F600",
                               L"quote\"inside",
                               L"trailing\\",
                               L"C:\\dir with blank\\"};
  std::vector<std::wstring> child{L"args", out.native()};
  child.insert(child.end(), std::begin(args), std::end(args));
  ASSERT_EQ(run_child(child), 0u);

  std::vector<std::string> lines;
  std::istringstream in(read_all(out));
  // getline still returns an empty line for the empty argument, so the count below also checks
  // that the empty argument arrived.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The program, "--child", the role and the file, then ours.
  ASSERT_EQ(lines.size(), 4 + std::size(args) + 1);
  EXPECT_TRUE(lines[0].ends_with(".exe")) << lines[0];
  // The first four lines are skipped; each later line must equal the UTF-8 form of the wide
  // argument sent at that place.
  for (std::size_t i = 0; i < std::size(args); ++i) EXPECT_EQ(lines[4 + i], windows::narrow(args[i])) << i;
}

TEST(WindowsProcess, CurrentFolderAsText) {
  // The folder name has letters outside ASCII, so the check fails unless the text comes back as
  // UTF-8.
  const auto dir = scratch_dir(L"cwd \u00e9\u0436");
  wchar_t saved[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.c_str()));
  // The folder is read while it is current, then the saved one is restored before the check, so a
  // failure here does not leave later tests in the scratch folder.
  const std::string text = current_dir_text();
  ::SetCurrentDirectoryW(saved);
  EXPECT_EQ(text, windows::narrow(dir.native()));
}

TEST(WindowsProcess, ProgramPathIsThePlainFinalPath) {
  const auto path = program_path();
  ASSERT_TRUE(path) << path.error().message();
  const std::wstring& text = path->native();
  // Rejects the "\\?\" long-path prefix.
  EXPECT_FALSE(text.starts_with(L"\\\\?\\")) << windows::narrow(text);
  ASSERT_GT(text.size(), 3u);
  // A drive path such as "C:\..." has ":\" at offsets 1 and 2.
  EXPECT_EQ(text.substr(1, 2), L":\\") << windows::narrow(text);
  EXPECT_TRUE(text.ends_with(L"\\platform_windows_tests.exe")) << windows::narrow(text);
}

// Deep enough to overflow a default 1 MiB stack, well inside 8 MiB.
std::size_t use_stack(std::size_t depth) {
  // Each level fills a 4096-byte frame and reads from it, which keeps every frame in use; 1200
  // levels need about 4.9 MB.
  volatile char frame[4096];
  std::memset(const_cast<char*>(frame), static_cast<int>(depth), sizeof frame);
  return depth == 0 ? frame[0] : frame[1] + use_stack(depth - 1);
}

TEST(WindowsProcess, ThreadWithAStackOfItsOwnSize) {
  std::size_t sum = 0;
  // 8u << 20 is 8 MiB, room for the 1200 levels of use_stack.
  ASSERT_TRUE(run_on_thread_with_stack(8u << 20, [&] { sum = use_stack(1200); }));
  EXPECT_GT(sum, 0u);
  // An exception thrown on the new thread must come back out of the call in this thread.
  EXPECT_THROW((void)run_on_thread_with_stack(8u << 20, [] { throw std::runtime_error("context"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace ambrelin::platform
