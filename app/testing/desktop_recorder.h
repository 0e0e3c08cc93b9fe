#pragma once
// What the test desktops record of printing and opening, instead of doing it. A print can be held,
// to keep its caller busy, or refused with a code.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/desktop.h"

namespace ambrelin::testing {

class DesktopRecorder {
 public:
  std::vector<std::filesystem::path> printed() const;
  std::vector<std::filesystem::path> opened() const;
  std::vector<std::string> urls_opened() const;

  void refuse_prints_with(std::optional<std::int64_t> code);
  void hold_prints();
  void release_prints();
  void wait_for_print() const;

  // What opening a file or an address gives; nothing while it is empty.
  std::error_code open_error;

 protected:
  [[nodiscard]] PrintResult record_print(const std::filesystem::path& file);
  [[nodiscard]] Result<void> record_open(const std::filesystem::path& file);
  [[nodiscard]] Result<void> record_url(std::string_view url);
  // The file opened last; empty when none was.
  [[nodiscard]] std::optional<std::filesystem::path> last_opened_path() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::filesystem::path> printed_, opened_;  // guarded by mutex_
  std::vector<std::string> urls_opened_;                 // guarded by mutex_
  std::optional<std::int64_t> refusal_;                  // guarded by mutex_
  bool held_ = false;                                    // guarded by mutex_
};

}  // namespace ambrelin::testing
