#pragma once
// A console that keeps the lines written to it, for tests to read.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"

namespace ambrelin::testing {

class RecordingConsole final : public Console {
 public:
  void out(std::string_view line) override {
    std::lock_guard lock(mutex_);
    out_.emplace_back(line);
    all_.emplace_back(line);
  }
  void err(std::string_view line) override {
    std::lock_guard lock(mutex_);
    err_.emplace_back(line);
    all_.emplace_back(line);
  }

  std::vector<std::string> out_lines() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::vector<std::string> err_lines() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  // The lines of both streams in the order written.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return all_;
  }
  // Forgets what was written so far.
  void clear() {
    std::lock_guard lock(mutex_);
    out_.clear();
    err_.clear();
    all_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_, err_, all_;  // guarded by mutex_
};

}  // namespace ambrelin::testing
