/*
 * Linux versions of the test support calls: a temporary folder from mkdtemp, the environment
 * through setenv and unsetenv, and this system's error texts and temporary-folder variable.
 */
#include <unistd.h>

#include <cstdlib>

#include "testing/support.h"

namespace ambrelin::testing {

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ambrelin-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place and creates the folder; on failure the empty path is
  // returned, which TempDirTest::SetUp checks.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The final 1 overwrites a value already set.
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

const SystemErrors& system_errors() {
  static const SystemErrors errors{.not_found = "No such file or directory (os error 2)",
                                   .missing_folder = "No such file or directory (os error 2)",
                                   .file_in_the_way = "Not a directory (os error 20)",
                                   .folder_in_the_way = "Is a directory (os error 21)",
                                   .name_too_long = "File name too long (os error 36)"};
  return errors;
}

std::span<const char* const> temp_dir_variables() {
  static constexpr const char* kNames[] = {"TMPDIR"};
  return kNames;
}

}  // namespace ambrelin::testing
