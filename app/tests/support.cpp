#include "support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ambrelin::testing {

void TempDirTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ambrelin-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  tmp_ = pattern;
  if (const char* old = std::getenv("TMPDIR")) {
    had_tmpdir_ = true;
    saved_tmpdir_ = old;
  }
  ::setenv("TMPDIR", tmp_.c_str(), 1);
}

void TempDirTest::TearDown() {
  if (had_tmpdir_)
    ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  std::error_code ec;
  std::filesystem::permissions(tmp_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(tmp_, ec);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace ambrelin::testing
