#include "platform/platform.h"
#include "core/text.h"
#include "platform/file_pieces.h"
#include "platform/file_size_limit.h"
#include "platform/linux/posix.h"
#include "platform/scheme_registration.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ambrelin::platform {
namespace {

using posix::failure;
using posix::Fd;
using posix::last_error;

// A NUL inside a path would silently cut it short at the system call.
bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// In pieces of 1 MiB: on ext4 one write of 64 MiB was measured to take the kernel several times as
// long as the same bytes in such pieces.
Result<void> write_all(int fd, std::string_view bytes) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kPiece));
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
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The program ignores SIGXFSZ for itself (ignore_file_size_signal); what it starts gets the default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failure({rc, std::system_category()});
  return pid;
}

// Nobody waits for the child any more; a detached reaper keeps it from staying a zombie.
void reap_in_background(pid_t child) {
  try {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
  } catch (const std::system_error&) {
    ::waitpid(child, nullptr, WNOHANG);
  }
}

// xdg-open picks the handler by file type or by the address's scheme.
Result<void> open_with_default_handler(const std::string& target) {
  if (target.find('\0') != std::string::npos) return failure(std::make_error_code(std::errc::invalid_argument));
  auto pid = spawn({"xdg-open", target});
  if (!pid) return failure(pid.error());
  reap_in_background(*pid);
  return {};
}

// The code the Windows shell gives when no application offers "print" for a file; lp's refusal
// stands for it here.
constexpr std::int64_t kNoPrintAssociation = 31;
// The code it gives for a request that timed out; an lp that has not answered stands for it.
constexpr std::int64_t kPrintTimedOut = 28;
// lp answers once CUPS has accepted or refused the job; one that hangs must not hold the window.
constexpr auto kPrintAnswerWait = std::chrono::seconds(5);

std::filesystem::path env_dir(const char* name, const char* fallback_under_home) {
  if (const char* dir = std::getenv(name); dir && *dir == '/') return dir;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / fallback_under_home;
}

// The file that a chain of links ends in, whether or not it exists yet.
Result<std::filesystem::path> link_target(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;  // as the kernel follows
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return failure(last_error());
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const auto next = std::filesystem::read_symlink(path, ec);
    if (ec) return failure(ec);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return failure(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// Dotfile managers link the list into place, its target perhaps not made yet: the file the link
// names is written, never the link replaced. A list the user may not write is left as it is.
std::expected<void, RegistrationFailure> set_default_handler(const SchemeRegistration& registration) {
  const auto config = env_dir("XDG_CONFIG_HOME", ".config");
  auto list = config / "mimeapps.list";
  auto refused = [&list](std::error_code e) { return std::unexpected(RegistrationFailure{e, list.string()}); };
  if (auto made = create_dirs(config); !made) return refused(made.error());
  auto target = link_target(list);
  if (!target) return refused(target.error());
  list = std::move(*target);
  if (auto folder = platform::canonical(list.parent_path())) list = *folder / list.filename();
  auto old = read_file(list);
  if (!old && old.error() != std::errc::no_such_file_or_directory) return refused(old.error());
  if (old && ::access(list.c_str(), W_OK) != 0) return refused(last_error());
  if (auto written = replace_file(list, with_default_handler(old ? *old : "", registration)); !written)
    return refused(written.error().error);
  return {};
}

// The shared temporary folder is the user's own when it is theirs and nobody else may add to it.
bool is_own_folder(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

}  // namespace

// CUPS's lp queues the file on the default printer and ends once the job is accepted or refused.
PrintResult print_file(const std::filesystem::path& file) {
  auto pid = spawn({"lp", "--", file.string()});
  if (!pid) return std::unexpected(PrintRefused{kNoPrintAssociation});
  const auto deadline = std::chrono::steady_clock::now() + kPrintAnswerWait;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected(PrintRefused{kNoPrintAssociation});
    if (std::chrono::steady_clock::now() >= deadline) {
      reap_in_background(*pid);
      return std::unexpected(PrintRefused{kPrintTimedOut});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected(PrintRefused{kNoPrintAssociation});
}

Result<void> open_file(const std::filesystem::path& file) { return open_with_default_handler(file.string()); }

Result<void> open_url(std::string_view url) { return open_with_default_handler(std::string(url)); }

Result<void> posix::private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failure(last_error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return failure(last_error());
  if (!S_ISDIR(st.st_mode)) return failure(std::make_error_code(std::errc::not_a_directory));
  if (st.st_uid != ::getuid()) return failure(std::make_error_code(std::errc::permission_denied));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return failure(last_error());
  return {};
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

Result<std::filesystem::path> program_path() { return canonical("/proc/self/exe"); }

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

std::string current_dir_text() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return {};
  // The hand-over carries text: a folder name that is not UTF-8 is sent as the empty text.
  std::string text = dir.string();
  return lossy_utf8(text) == text ? text : std::string();
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  struct Job {
    const std::function<void()>* body;
    std::exception_ptr failure;
  } job{&body, nullptr};
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return failure({rc, std::system_category()});
  int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0)
    rc = ::pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          auto* j = static_cast<Job*>(data);
          try {
            (*j->body)();
          } catch (...) {
            j->failure = std::current_exception();
          }
          return nullptr;
        },
        &job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return failure({rc, std::system_category()});
  ::pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return {};
}

std::expected<Registered, RegistrationFailure> register_url_scheme(const SchemeRegistration& registration) {
  const auto entry = env_dir("XDG_DATA_HOME", ".local/share") / "applications" / desktop_file_name(registration);
  auto refused = [&entry](std::error_code e) { return std::unexpected(RegistrationFailure{e, entry.string()}); };
  if (auto made = create_dirs(entry.parent_path()); !made) return refused(made.error());
  if (auto written = replace_file(entry, desktop_entry(registration)); !written) return refused(written.error().error);
  Registered registered;
  if (auto set = set_default_handler(registration); !set) registered.default_handler = std::move(set.error());
  return registered;
}

Result<std::filesystem::path> canonical(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return failure(ec);
  return resolved;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

// Transparent huge pages, for the part of the buffer that whole ones cover. The small pages at
// either end, less than a huge page each, are faulted in by one call apiece instead of one
// fault a page, which is most of their cost where faults are dear.
void prefer_large_pages(std::span<char> buffer) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(buffer.data());
  const auto last = first + buffer.size();
  const auto start = (first + kHuge - 1) & ~(kHuge - 1);
  const auto end = last & ~(kHuge - 1);
  if (end <= start) return;
  // Advice only: a system that refuses any of it backs the buffer as it would have.
  (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  const auto head = (first + page - 1) & ~(page - 1);
  const auto tail = last & ~(page - 1);
  if (start > head) (void)::madvise(reinterpret_cast<void*>(head), start - head, MADV_POPULATE_WRITE);
  if (tail > end) (void)::madvise(reinterpret_cast<void*>(end), tail - end, MADV_POPULATE_WRITE);
}

namespace {

// A short hidden name of its own beside `path`, so that any name the file system takes works for
// the target.
std::filesystem::path hidden_beside(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  auto hidden = path;
  hidden.replace_filename(".vsk-" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp");
  return hidden;
}

// A file that replaces another, `name` in the folder `at`, keeps its mode.
Result<void> take_mode_of(int fd, int at, const char* name) {
  struct stat old {};
  if (::fstatat(at, name, &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return {};
  if (::fchmod(fd, old.st_mode & 0777) != 0) return failure(last_error());
  return {};
}

// Unnamed (O_TMPFILE) where the file system allows, else under a hidden name that is removed
// unless the file is committed.
class PosixTempFile final : public TempFile {
 public:
  PosixTempFile(Fd fd, std::filesystem::path hidden) : fd_(std::move(fd)), hidden_(std::move(hidden)) {}
  ~PosixTempFile() override {
    if (!hidden_.empty()) ::unlink(hidden_.c_str());
  }

  Result<void> write(std::string_view bytes) override { return write_all(fd_.get(), bytes); }

  // The name is given to the system within its folder, never joined to it: a long one is not copied.
  Result<void> commit(const std::filesystem::path& dir, const std::string& name) override {
    if (holds_nul(dir) || name.find('\0') != std::string::npos)
      return failure(std::make_error_code(std::errc::invalid_argument));
    Fd at(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) return failure(last_error());
    if (auto mode = take_mode_of(fd_.get(), at.get(), name.c_str()); !mode) return mode;
    if (hidden_.empty()) {
      // A link cannot replace a file, so the unnamed file is linked beside it and renamed over it.
      auto named = hidden_beside(dir / "x");
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return failure(last_error());
      hidden_ = std::move(named);
    }
    if (auto closed = fd_.close(); !closed) return closed;
    if (::renameat(AT_FDCWD, hidden_.c_str(), at.get(), name.c_str()) != 0) return failure(last_error());
    hidden_.clear();
    return {};
  }

 private:
  Fd fd_;
  std::filesystem::path hidden_;  // the name it has, if any
};

}  // namespace

Result<std::unique_ptr<TempFile>> create_temp_file(const std::filesystem::path& dir) {
  if (holds_nul(dir)) return failure(std::make_error_code(std::errc::invalid_argument));
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return std::make_unique<PosixTempFile>(std::move(fd), std::filesystem::path());
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failure(last_error());
  auto hidden = hidden_beside(dir / "x");
  Fd named(::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (named.get() < 0) return failure(last_error());
  return std::make_unique<PosixTempFile>(std::move(named), std::move(hidden));
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, const NextPiece& next) {
  auto error = [](ReplaceStage stage, std::error_code e) { return std::unexpected(ReplaceError{stage, e}); };
  if (holds_nul(path)) return error(ReplaceStage::create, std::make_error_code(std::errc::invalid_argument));
  const auto temp = hidden_beside(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return error(ReplaceStage::create, last_error());
  if (auto mode = take_mode_of(fd.get(), AT_FDCWD, path.c_str()); !mode) {
    ::unlink(temp.c_str());
    return error(ReplaceStage::create, mode.error());
  }
  auto written = write_pieces(next, [&fd](std::string_view piece) { return write_all(fd.get(), piece); });
  if (written) written = fd.close();
  if (!written) {
    ::unlink(temp.c_str());
    return error(ReplaceStage::write, written.error());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const auto e = last_error();
    ::unlink(temp.c_str());
    return error(ReplaceStage::replace, e);
  }
  return {};
}

// A temporary folder that others share (/tmp) holds a folder of the user's own; should another
// user have taken its name first, the session's runtime folder, which only the user can enter,
// stands in.
Result<std::filesystem::path> temp_dir() {
  std::error_code ec;
  auto shared = std::filesystem::temp_directory_path(ec);
  if (ec) return failure(ec);
  if (is_own_folder(shared)) return shared;
  auto own = shared / ("vsk-ambrelin-" + std::to_string(::getuid()));
  const auto made = posix::private_dir(own);
  if (made) return own;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/' && is_own_folder(run))
    return std::filesystem::path(run);
  return failure(made.error());
}

Result<void> create_dirs(const std::filesystem::path& path) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return failure(ec);
  return {};
}

Result<void> create_private_dirs(const std::filesystem::path& path) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  if (path.has_parent_path() && path.parent_path() != path)
    if (auto parents = create_dirs(path.parent_path()); !parents) return parents;
  return posix::private_dir(path);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  // A link planted in the file's place is not followed.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return failure(last_error());
  auto written = write_all(fd.get(), bytes);
  if (written) written = fd.close();
  // A partial file would hold the space (a full disk stays full) and look like a document.
  if (!written) ::unlink(path.c_str());
  return written;
}

Result<void> remove_empty_dir(const std::filesystem::path& path) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  if (::rmdir(path.c_str()) != 0) return failure(last_error());
  return {};
}

namespace {

class PosixFileReader final : public FileReader {
 public:
  explicit PosixFileReader(Fd fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    return fill(buffer, [this](std::span<char> rest) -> Result<std::size_t> {
      for (;;) {
        const ssize_t n = ::read(fd_.get(), rest.data(), rest.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failure(last_error());
      }
    });
  }

 private:
  Fd fd_;
};

}  // namespace

Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path) {
  if (holds_nul(path)) return failure(std::make_error_code(std::errc::invalid_argument));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure(last_error());
  // A folder opens here; its first read would fail, so it fails now, before anything is made of it.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(last_error());
  if (S_ISDIR(st.st_mode)) return failure(std::make_error_code(std::errc::is_a_directory));
  return std::make_unique<PosixFileReader>(std::move(fd));
}

}  // namespace ambrelin::platform
