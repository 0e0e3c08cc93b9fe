#pragma once
// A desktop that keeps its files and folders in memory and records prints and opens, for the
// core's tests: they read the core's own texts, and the system's errors are the fake's, chosen by
// the test.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/desktop.h"
#include "testing/desktop_recorder.h"

namespace ambrelin::testing {

// The fake's errors, each with a text of its own ("fake: …") and the number the core shows.
enum class FakeError { not_found = 2, refused = 13, not_a_folder = 20, is_a_folder = 21, no_space = 28 };
std::error_code make_error_code(FakeError error);
// What the core inserts for the error: "MESSAGE (os error N)".
[[nodiscard]] std::string fake_error_text(FakeError error);

// A path of the fake as the core builds it from the fake's temporary folder, "/tmp".
[[nodiscard]] std::filesystem::path fake_path(std::string_view generic);

class FakeDesktop final : public Desktop, public DesktopRecorder {
 public:
  static constexpr std::uint32_t kProcessId = 7;

  // Operations a test can make fail on one path.
  enum class Op { temp_dir, create_dir, write, read, replace_create, replace_write, replace_rename, canonical };

  FakeDesktop();

  [[nodiscard]] Result<std::filesystem::path> temp_dir() override;
  [[nodiscard]] Result<void> create_dirs(const std::filesystem::path& path) override;
  [[nodiscard]] Result<void> create_private_dirs(const std::filesystem::path& path) override;
  [[nodiscard]] Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  [[nodiscard]] Result<void> remove_empty_dir(const std::filesystem::path& path) override;
  [[nodiscard]] Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path) override;
  [[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path,
                                                               const NextPiece& next) override;
  using Desktop::replace_file;
  [[nodiscard]] Result<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  std::uint32_t process_id() override { return kProcessId; }
  void prefer_large_pages(std::span<char> buffer) override;
  [[nodiscard]] PrintResult print(const std::filesystem::path& file) override;
  [[nodiscard]] Result<void> open_file(const std::filesystem::path& file) override;
  [[nodiscard]] Result<void> open_url(std::string_view url) override;

  // What a test sets up: a file (its folders made with it) or a folder.
  void put_file(const std::filesystem::path& path, std::string_view bytes);
  void put_folder(const std::filesystem::path& path);
  // The next operation `op` on `path` fails with `error`, and every later one until cleared.
  void fail(Op op, const std::filesystem::path& path, FakeError error);
  void clear_failures();

  // A file's bytes; nothing when no file stands there.
  [[nodiscard]] std::optional<std::string> file(const std::filesystem::path& path) const;
  bool is_folder(const std::filesystem::path& path) const;
  bool is_private(const std::filesystem::path& path) const;
  // Everything directly inside a folder, by name.
  std::vector<std::string> names_in(const std::filesystem::path& folder) const;

  // The sizes of the buffers advised to large pages, in order.
  [[nodiscard]] std::vector<std::size_t> advised() const;
  // The bytes of the file opened last; empty when none was.
  [[nodiscard]] std::string last_opened() const;

 private:
  struct Node {
    bool folder = false;
    bool private_folder = false;
    std::string bytes;
  };
  using Key = std::string;
  static Key key(const std::filesystem::path& path);
  [[nodiscard]] std::optional<FakeError> failure(Op op, const Key& key) const;
  // The parent's state for a new entry: nothing when it is a folder.
  [[nodiscard]] std::optional<FakeError> parent_problem(const Key& key) const;
  [[nodiscard]] Result<void> make_dirs(const std::filesystem::path& path, bool private_folder);

  mutable std::mutex mutex_;
  std::map<Key, Node> nodes_;                       // guarded by mutex_
  std::map<std::pair<Op, Key>, FakeError> faults_;  // guarded by mutex_
  std::vector<std::size_t> advised_;                // guarded by mutex_
};

}  // namespace ambrelin::testing
