#pragma once
// What the Linux layer's units share: errno as an error, owned descriptors, private folders.
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <system_error>

#include "core/desktop.h"

namespace ambrelin::platform::posix {

inline std::error_code last_error() { return {errno, std::system_category()}; }

inline std::unexpected<std::error_code> failure(std::error_code e) { return std::unexpected(e); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closing reports the last write error of some file systems.
  [[nodiscard]] Result<void> close() {
    if (::close(release()) != 0) return failure(last_error());
    return {};
  }

 private:
  int fd_;
};

// A folder of ours that nobody else may enter, made if missing. One that stands there already
// must be a real folder of this user; a link or another user's folder is refused.
[[nodiscard]] Result<void> private_dir(const std::filesystem::path& dir);

}  // namespace ambrelin::platform::posix
