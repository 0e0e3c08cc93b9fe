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

#include "core/desktop.h"

namespace ambrelin::platform {

// Files and folders, as the Desktop interface describes them.
Result<std::filesystem::path> temp_dir();
Result<void> create_dirs(const std::filesystem::path& path);
Result<void> create_private_dirs(const std::filesystem::path& path);
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
Result<void> remove_empty_dir(const std::filesystem::path& path);
Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path);
Result<std::string> read_file(const std::filesystem::path& path);  // whole
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, const NextPiece& next);
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes);
Result<std::filesystem::path> canonical(const std::filesystem::path& path);
std::uint32_t process_id();

// Advises the system to back a large buffer that is not yet touched with large pages where it
// can: faulting fresh memory in page by page is most of the cost of taking in a big document.
void prefer_large_pages(std::span<char> buffer);

// The desktop around the program: the default PDF application's "print" action, the handler
// of a file's type, the handler of an address's scheme.
PrintResult print_file(const std::filesystem::path& file);
Result<void> open_file(const std::filesystem::path& file);
Result<void> open_url(std::string_view url);

// The system's desktop: every call above. Tests derive from it to record what was asked.
class SystemDesktop : public Desktop {
 public:
  Result<std::filesystem::path> temp_dir() override;
  Result<void> create_dirs(const std::filesystem::path& path) override;
  Result<void> create_private_dirs(const std::filesystem::path& path) override;
  Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  Result<void> remove_empty_dir(const std::filesystem::path& path) override;
  Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path) override;
  using Desktop::replace_file;
  std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, const NextPiece& next) override;
  Result<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  std::uint32_t process_id() override;
  void prefer_large_pages(std::span<char> buffer) override;
  PrintResult print(const std::filesystem::path& file) override;
  Result<void> open_file(const std::filesystem::path& file) override;
  Result<void> open_url(std::string_view url) override;
};

// The program's arguments as its command line gave them, the program first, as UTF-8 (on
// Windows from the wide command line; `argv` is what main got).
std::vector<std::string> command_line(int argc, char** argv);
// The working directory as text; the empty text when it cannot be had or is not UTF-8.
std::string current_dir_text();
// The full, canonical path of the running program file.
Result<std::filesystem::path> program_path();

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. An error when the
// thread cannot be started; an exception that escapes `body` is passed on to the caller.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Writes the per-user registration that makes the system start the program for links of the
// scheme, step by step; the first failing step is the error.
struct SchemeRegistration;
Result<void> register_url_scheme(const SchemeRegistration& registration);

// Single instance, named by the program's identifier. The first start claims the instance for
// the life of the process and serves the later starts; a later start hands its message over.
enum class InstanceClaim { first, later };
Result<InstanceClaim> claim_instance(std::string_view identifier);
// Sends the message and waits until the running instance has handled it; gives its answer, or
// an error when no running instance can be reached.
Result<std::uint64_t> hand_over(std::string_view identifier, std::uint64_t message_id, std::string_view data);
// Serves later starts on the calling thread's event loop (the main thread's) for the life of the
// process: the handler gets each message's identifier and data, and its result is the answer.
// Later starts of other users are refused.
using HandOverHandler = std::function<std::uint64_t(std::uint64_t message_id, std::string_view data)>;
Result<void> serve_hand_overs(std::string_view identifier, HandOverHandler handler);

}  // namespace ambrelin::platform
