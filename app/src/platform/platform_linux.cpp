/*
 * Linux implementations of the platform calls, built on POSIX system calls and std::filesystem.
 * File calls own their descriptor through Fd, retry on signal interruption, and turn errno into
 * std::error_code. The desktop is served by spawning lp for printing and xdg-open for files and
 * addresses, with no descriptor of ours inherited. desktop() hands out the system desktop unless
 * set_desktop has stored a test replacement.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ambrelin::platform {
namespace {

// Reads errno, so it must be called straight after the failing call; any call in between may
// overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::unexpected<std::error_code> failure(std::error_code e) { return std::unexpected(e); }

// A NUL inside a path would silently cut it short at the system call.
bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

class Fd {
 public:
  // Takes ownership of the descriptor; a negative value holds nothing, and the destructor leaves
  // it alone.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports the last write error of some file systems.
  Result<void> close() {
    // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
    // even when close fails.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure(last_error());
    return {};
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked; the loop drops what was taken and writes the rest,
    // retrying after a signal interruption.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Starts a program found on PATH with its standard streams on /dev/null and none of our
// other descriptors (listening sockets above all) inherited.
Result<pid_t> spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // In the child, every descriptor from 3 upward is closed, so only the three /dev/null streams
  // are passed on.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, so rc is wrapped directly.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failure({rc, std::system_category()});
  return pid;
}

class SystemDesktop final : public Desktop {
 public:
  // CUPS's lp queues the file on the default printer and ends once the job is accepted or refused.
  std::intptr_t shell_print(const std::filesystem::path& file) override {
    // "--" keeps a file name that begins with "-" from being read as an option of lp.
    auto pid = spawn({"lp", "--", file.string()});
    if (!pid) return kNoPrintAssociation;
    int status = 0;
    // Waits for lp to end, retrying an interrupted wait; any other wait failure is reported as no
    // print association.
    while (::waitpid(*pid, &status, 0) < 0)
      if (errno != EINTR) return kNoPrintAssociation;
    // Only exit status 0 counts as success; callers treat any value above 32 as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 42 : kNoPrintAssociation;
  }

  Result<void> open_file(const std::filesystem::path& file) override {
    return open_with_default_handler(file.string());
  }

  Result<void> open_url(std::string_view url) override { return open_with_default_handler(std::string(url)); }

 private:
  // xdg-open picks the handler by file type or by the address's scheme.
  static Result<void> open_with_default_handler(const std::string& target) {
    if (target.find('\0') != std::string::npos) return failure(std::make_error_code(std::errc::invalid_argument));
    auto pid = spawn({"xdg-open", target});
    if (!pid) return failure(pid.error());
    // Nobody waits for the handler; a detached reaper keeps it from staying a zombie.
    try {
      // The reaper takes a copy of the pid and may outlive this call; if no thread can be started,
      // only a child that has already ended is reaped.
      std::thread([child = *pid] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      ::waitpid(*pid, nullptr, WNOHANG);
    }
    return {};
  }
};

// Atomic so that desktop() and set_desktop may run on different threads; a stored replacement must
// outlive every use of it.
std::atomic<Desktop*> replacement_desktop{nullptr};

}  // namespace

Desktop& desktop() {
  // Constructed on the first call and kept until the process ends, even while a replacement is in
  // use.
  static SystemDesktop system;
  Desktop* replacement = replacement_desktop.load();
  return replacement ? *replacement : system;
}

void set_desktop(Desktop* replacement) { replacement_desktop.store(replacement); }

Result<std::filesystem::path> canonical(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return failure(ec);
  return resolved;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto error = [](ReplaceStage stage, std::error_code e) { return std::unexpected(ReplaceError{stage, e}); };
  if (holds_nul(path)) return error(ReplaceStage::create, std::make_error_code(std::errc::invalid_argument));
  static std::atomic<std::uint64_t> counter{0};
  auto temp = path;
  // The temporary file sits in the same folder, so the rename stays on one file system; for
  // example, "/a/doc.json" in process 1234 with counter 0 becomes "/a/.doc.json.tmp-1234-0".
  temp.replace_filename("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                        std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
  // O_EXCL refuses a name that already exists instead of writing into another file.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return error(ReplaceStage::create, last_error());
  auto written = write_all(fd.get(), bytes);
  // An error reported by close counts as a write failure, because some file systems report the
  // last write error only there.
  if (written) written = fd.close();
  if (!written) {
    ::unlink(temp.c_str());
    return error(ReplaceStage::write, written.error());
  }
  // On POSIX, rename within one file system swaps the target atomically. The error is saved before
  // unlink, which could change errno.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const auto e = last_error();
    ::unlink(temp.c_str());
    return error(ReplaceStage::replace, e);
  }
  return {};
}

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
  // O_TRUNC drops any old content, so a shorter new content leaves nothing of the old file behind.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return failure(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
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
    // The buffer doubles when full, for example 4096 to 8192 for a /proc file, so reading stays
    // linear in the file's size.
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    // A read of 0 bytes is end of file.
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace ambrelin::platform
