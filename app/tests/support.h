#pragma once
// A fresh temporary folder per test, made the system's temporary folder through TMPDIR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ambrelin::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path tmp_;

 private:
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

std::string read_all(const std::filesystem::path& path);

// The folder of a print job of this process under a test's temporary folder.
std::filesystem::path print_job_dir(const std::filesystem::path& tmp, std::uint64_t job);

// Every draft lies in a folder of its own: the program's temporary folder, "drafts", one per draft.
MATCHER_P(IsDraftUnder, tmp, "outlook_draft.eml in a draft folder of its own") {
  return arg.filename() == "outlook_draft.eml" &&
         arg.parent_path().parent_path() == std::filesystem::path(tmp) / "vsk-ambrelin" / "drafts";
}

// Stands in for the desktop while it lives and records what the program asked of it.
class RecordingDesktop final : public platform::Desktop {
 public:
  RecordingDesktop() { platform::set_desktop(this); }
  ~RecordingDesktop() override { platform::set_desktop(nullptr); }

  std::intptr_t shell_print(const std::filesystem::path& file) override;
  platform::Result<void> open_file(const std::filesystem::path& file) override;
  platform::Result<void> open_url(std::string_view url) override;

  std::vector<std::filesystem::path> printed() const;
  std::vector<std::filesystem::path> opened() const;
  std::vector<std::string> urls_opened() const;
  // The text of the file opened last; empty when none was.
  std::string last_opened() const;

  std::intptr_t print_result = 42;
  std::error_code open_error;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> printed_, opened_;
  std::vector<std::string> urls_opened_;
};

// Puts a folder first on PATH while it lives, for stub programs that record their arguments.
class PathPrefix {
 public:
  explicit PathPrefix(const std::filesystem::path& dir);
  ~PathPrefix();

 private:
  std::string saved_;
};

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace ambrelin::testing
