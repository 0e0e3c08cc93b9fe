#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ambrelin::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::unexpected<std::error_code> failure(std::error_code e) { return std::unexpected(e); }

// A NUL inside a path would silently cut it short at the system call.
bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports the last write error of some file systems.
  Result<void> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure(last_error());
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::filesystem::path> temp_dir() {
  std::error_code ec;
  auto path = std::filesystem::temp_directory_path(ec);
  if (ec) return failure(ec);
  return path;
}

Result<void> create_dirs(const std::filesystem::path& path) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return failure(ec);
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return failure(last_error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd.close();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(last_error());
  std::string bytes;
  std::size_t size = 0;
  // The size is a hint only: files under /proc say 0, and files can grow while read.
  bytes.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace ambrelin::platform
