#pragma once
// Every operating-system call of the program goes through this header; each system implements
// all of it in a folder of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/desktop.h"
#include "core/single_instance.h"

namespace ambrelin::platform {

// Files and folders, as the Desktop interface describes them.
[[nodiscard]] Result<std::filesystem::path> temp_dir();
[[nodiscard]] Result<void> create_dirs(const std::filesystem::path& path);
[[nodiscard]] Result<void> create_private_dirs(const std::filesystem::path& path);
[[nodiscard]] Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] Result<void> remove_empty_dir(const std::filesystem::path& path);
[[nodiscard]] Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path);
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);  // whole
[[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, const NextPiece& next);
[[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] Result<std::unique_ptr<TempFile>> create_temp_file(const std::filesystem::path& dir);
[[nodiscard]] Result<std::filesystem::path> canonical(const std::filesystem::path& path);
[[nodiscard]] std::uint32_t process_id();

// Advises the system to back a large buffer that is not yet touched with large pages where it
// can: faulting fresh memory in page by page is most of the cost of taking in a big document.
void prefer_large_pages(std::span<char> buffer);

// The desktop around the program: the default PDF application's "print" action, the handler
// of a file's type, the handler of an address's scheme.
[[nodiscard]] PrintResult print_file(const std::filesystem::path& file);
[[nodiscard]] Result<void> open_file(const std::filesystem::path& file);
[[nodiscard]] Result<void> open_url(std::string_view url);

// The system's desktop: every call above. Tests derive from it to record what was asked.
class SystemDesktop : public Desktop {
 public:
  [[nodiscard]] Result<std::filesystem::path> temp_dir() override;
  [[nodiscard]] Result<void> create_dirs(const std::filesystem::path& path) override;
  [[nodiscard]] Result<void> create_private_dirs(const std::filesystem::path& path) override;
  [[nodiscard]] Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  [[nodiscard]] Result<void> remove_empty_dir(const std::filesystem::path& path) override;
  [[nodiscard]] Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path) override;
  using Desktop::replace_file;
  [[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path,
                                                               const NextPiece& next) override;
  [[nodiscard]] Result<std::unique_ptr<TempFile>> create_temp_file(const std::filesystem::path& dir) override;
  [[nodiscard]] Result<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  std::uint32_t process_id() override;
  void prefer_large_pages(std::span<char> buffer) override;
  [[nodiscard]] PrintResult print(const std::filesystem::path& file) override;
  [[nodiscard]] Result<void> open_file(const std::filesystem::path& file) override;
  [[nodiscard]] Result<void> open_url(std::string_view url) override;
};

// The program's arguments as its command line gave them, the program first, as UTF-8 (on
// Windows from the wide command line; `argv` is what main got).
[[nodiscard]] std::vector<std::string> command_line(int argc, char** argv);
// The working directory as text; the empty text when it cannot be had or is not UTF-8.
[[nodiscard]] std::string current_dir_text();
// The full, canonical path of the running program file.
[[nodiscard]] Result<std::filesystem::path> program_path();

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. An error when the
// thread cannot be started; an exception that escapes `body` is passed on to the caller.
[[nodiscard]] Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Writes the per-user registration that makes the system start the program for links of the
// scheme, step by step; the first failing step is the error. What the user's configuration does
// not take is told in the result and does not fail the registration.
struct SchemeRegistration;
struct Registered;
struct RegistrationFailure;
[[nodiscard]] std::expected<Registered, RegistrationFailure> register_url_scheme(
    const SchemeRegistration& registration);

// Single instance, named by the program's identifier. The first start claims the instance for
// the life of the process and serves the later starts; a later start hands itself over. How the
// later start travels between the two processes is each system's own.
enum class InstanceClaim { first, later };
[[nodiscard]] Result<InstanceClaim> claim_instance(std::string_view identifier);
// Hands this later start to the running instance and waits until its handler has returned; an
// error when no running instance can be reached.
[[nodiscard]] Result<void> hand_over(std::string_view identifier, const LaterStart& start);
// Serves later starts on the calling thread's event loop (the main thread's) for the life of the
// process, one at a time. Later starts of other users, and messages that are no later start, are
// refused without reaching the handler.
// A hand-over that fails or is refused is told on `console`, which outlives the serving.
using HandOverHandler = std::function<void(LaterStart start)>;
[[nodiscard]] Result<void> serve_hand_overs(std::string_view identifier, Console& console, HandOverHandler handler);
// What serves them, as each system keeps it.
struct HandOverService {
  HandOverHandler handler;
  Console& console;
};

}  // namespace ambrelin::platform
