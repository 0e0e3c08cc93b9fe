#include "support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ambrelin::testing {

void TempDirTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ambrelin-test-XXXXXX").string();
  // mkdtemp fills the X's in place in the string's buffer, so pattern then names the new folder.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  tmp_ = pattern;
  // Remembers whether TMPDIR existed, so TearDown unsets it rather than leaving it pointing at a
  // removed folder.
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
  // Owner rights are added back first so remove_all can enter folders a test restricted; errors
  // land in ec and are ignored.
  std::filesystem::permissions(tmp_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(tmp_, ec);
}

std::string read_all(const std::filesystem::path& path) {
  // Binary mode keeps bytes unchanged; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path print_job_dir(const std::filesystem::path& tmp, std::uint64_t job) {
  // canonical resolves links in tmp and throws if it does not exist; the last folder is pid-job.
  return std::filesystem::canonical(tmp) / "vsk-ambrelin" / "print-jobs" /
         (std::to_string(::getpid()) + "-" + std::to_string(job));
}

std::intptr_t RecordingDesktop::shell_print(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  printed_.push_back(file);
  return print_result;
}

platform::Result<void> RecordingDesktop::open_file(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  opened_.push_back(file);
  // The call is recorded even when a set open_error makes it fail.
  if (open_error) return std::unexpected(open_error);
  return {};
}

platform::Result<void> RecordingDesktop::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  urls_opened_.emplace_back(url);
  if (open_error) return std::unexpected(open_error);
  return {};
}

std::string RecordingDesktop::last_opened() const {
  std::lock_guard lock(mutex_);
  // Reads the file at call time, so it gives its current content.
  return opened_.empty() ? std::string() : read_all(opened_.back());
}

std::vector<std::string> RecordingDesktop::urls_opened() const {
  std::lock_guard lock(mutex_);
  return urls_opened_;
}

std::vector<std::filesystem::path> RecordingDesktop::printed() const {
  std::lock_guard lock(mutex_);
  return printed_;
}

std::vector<std::filesystem::path> RecordingDesktop::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

PathPrefix::PathPrefix(const std::filesystem::path& dir) {
  const char* old = std::getenv("PATH");
  // An unset PATH is saved as empty.
  saved_ = old ? old : "";
  ::setenv("PATH", (dir.string() + ":" + saved_).c_str(), 1);
}

PathPrefix::~PathPrefix() { ::setenv("PATH", saved_.c_str(), 1); }

void write_script(const std::filesystem::path& path, std::string_view body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  // owner_all gives the owner read, write and execute, and nobody else anything.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace ambrelin::testing
