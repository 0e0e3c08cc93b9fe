#pragma once
// A fresh temporary folder per test, made the system's temporary folder through TMPDIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace ambrelin::testing
