/*
 * Test double for the desktop: it records each print, open and address under one mutex and returns
 * configured results instead of acting. A print can be held; its caller then blocks in
 * record_print until release_prints. wait_for_print lets a test wait until some print has arrived.
 */
#include "testing/desktop_recorder.h"

namespace ambrelin::testing {

PrintResult DesktopRecorder::record_print(const std::filesystem::path& file) {
  std::unique_lock lock(mutex_);
  printed_.push_back(file);
  // Wakes wait_for_print before blocking, so a test can observe a held print.
  changed_.notify_all();
  // The wait releases the mutex, so other recordings and release_prints can proceed meanwhile.
  changed_.wait(lock, [&] { return !held_; });
  // The refusal is read after release, so a code set while the print was held still applies.
  if (refusal_) return std::unexpected(PrintRefused{*refusal_});
  return {};
}

Result<void> DesktopRecorder::record_open(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  opened_.push_back(file);
  // A default-constructed error_code is false, so opening succeeds until a test sets one.
  if (open_error) return std::unexpected(open_error);
  return {};
}

Result<void> DesktopRecorder::record_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  urls_opened_.emplace_back(url);
  if (open_error) return std::unexpected(open_error);
  return {};
}

std::optional<std::filesystem::path> DesktopRecorder::last_opened_path() const {
  std::lock_guard lock(mutex_);
  if (opened_.empty()) return std::nullopt;
  return opened_.back();
}

std::vector<std::filesystem::path> DesktopRecorder::printed() const {
  std::lock_guard lock(mutex_);
  return printed_;
}

std::vector<std::filesystem::path> DesktopRecorder::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> DesktopRecorder::urls_opened() const {
  std::lock_guard lock(mutex_);
  return urls_opened_;
}

void DesktopRecorder::refuse_prints_with(std::optional<std::int64_t> code) {
  std::lock_guard lock(mutex_);
  refusal_ = code;
}

void DesktopRecorder::hold_prints() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void DesktopRecorder::release_prints() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Notified after the lock is released, so woken prints do not block again on the mutex at once.
  changed_.notify_all();
}

void DesktopRecorder::wait_for_print() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !printed_.empty(); });
}

}  // namespace ambrelin::testing
