#pragma once
// Every operating-system call of the program goes through this header; one implementation file per system.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ambrelin::platform {

template <class T>
using Result = std::expected<T, std::error_code>;

// The system's temporary folder of the current user.
Result<std::filesystem::path> temp_dir();

// Creates the folder and every missing parent; an existing folder is success.
Result<void> create_dirs(const std::filesystem::path& path);

// Like create_dirs, but the folder itself is the current user's alone: made with no access for
// others, and refused when what stands there is a link or another user's (Linux's temporary
// folder is shared by all users; Windows gives each user one of their own).
Result<void> create_private_dirs(const std::filesystem::path& path);

// Creates the file, or truncates it, and writes all of `bytes`. A write that fails removes the file.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Removes a folder that is empty; one that holds anything stays, and that is an error.
Result<void> remove_empty_dir(const std::filesystem::path& path);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes a new file beside the target and renames it over the target, so that nobody ever
// sees a half-written file under the target's name. The file keeps the mode of the one it
// replaces; a new file is the user's alone. The stage tells which step failed; nothing of the
// new file is left behind then.
enum class ReplaceStage { create, write, replace };
struct ReplaceError {
  ReplaceStage stage;
  std::error_code error;
};
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes);

// The final path of an existing file: absolute, links followed. On Windows in the
// extended-length form that begins "\\?\".
Result<std::filesystem::path> canonical(const std::filesystem::path& path);

// The identifier of the running process.
std::uint32_t process_id();

// What the program asks of the desktop around it. Tests put a recorder in its place.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Hands the file to the "print" action of its default application, without waiting for the
  // printing. The result follows the Windows shell: above 32 is success; a print action that
  // does not answer in a few seconds gives kPrintTimedOut.
  virtual std::intptr_t shell_print(const std::filesystem::path& file) = 0;
  // Starts the handler of the file's type on it; does not wait for it.
  virtual Result<void> open_file(const std::filesystem::path& file) = 0;
  // Hands an address (https:, mailto:, ...) to the system's default handler of its scheme;
  // does not wait for it. Desktops that open no addresses refuse.
  virtual Result<void> open_url(std::string_view url) {
    (void)url;
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
};

// The result the Windows shell gives when no application offers "print" for a file.
inline constexpr std::intptr_t kNoPrintAssociation = 31;
// The result the Windows shell gives when the print action did not answer in time.
inline constexpr std::intptr_t kPrintTimedOut = 28;

// The program's arguments as its command line gave them, the program first.
std::vector<std::string> command_line();
// The working directory as text; the empty text when it cannot be had or is not UTF-8.
std::string current_dir_text();

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. An error when the
// thread cannot be started; an exception that escapes `body` is passed on to the caller.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// The full, canonical path of the running program file.
Result<std::filesystem::path> program_path();

// Writes the per-user registration that makes the system start the program for links of the
// scheme, step by step; the first failing step is the error.
struct SchemeRegistration;
Result<void> register_url_scheme(const SchemeRegistration& registration);

// Single instance. The running instance holds a named lock for its life and listens on a named
// endpoint; a later start finds the lock held and sends its message there.
// True when this process now holds the lock (kept until the process ends).
Result<bool> acquire_instance_lock(std::string_view name);
// The endpoint of the running instance: a descriptor for the main loop to watch.
Result<int> listen_for_later_starts(std::string_view name);
// Takes one later start from a readable endpoint: `handle` gets the message's identifier and
// data and returns the answer, which the later start waits for. Peers of other users are refused.
Result<void> serve_later_start(int endpoint, const std::function<std::uint64_t(std::uint64_t, std::string_view)>& handle);
// A later start: sends the message and gives the running instance's answer; an error when no
// running instance can be reached.
Result<std::uint64_t> send_to_running_instance(std::string_view name, std::uint64_t identifier, std::string_view data);

// The desktop in use: the system's own unless a replacement was set.
Desktop& desktop();
// Sets a replacement (tests); nullptr gives the system's own back.
void set_desktop(Desktop* replacement);

}  // namespace ambrelin::platform
