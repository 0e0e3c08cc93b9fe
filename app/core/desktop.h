#pragma once
// What the document actions ask of the system around them: files, printing and opening. The
// program hands in the system's own; tests hand in recorders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace ambrelin {

template <class T>
using Result = std::expected<T, std::error_code>;

// A replace-by-rename tells which step failed.
enum class ReplaceStage { create, write, replace };
struct ReplaceError {
  ReplaceStage stage;
  std::error_code error;
};

// Printing is accepted, or refused with the system's own code.
struct PrintRefused {
  std::int64_t code;
};
using PrintResult = std::expected<void, PrintRefused>;

// A file's bytes given one piece at a time, each call the next; an empty piece ends them. A
// piece stays valid until the next call.
using NextPiece = std::function<Result<std::string_view>()>;

// `bytes` as the one piece; they must outlive its use.
inline NextPiece single_piece(std::string_view bytes) {
  return [bytes, given = false]() mutable -> Result<std::string_view> {
    return std::exchange(given, true) ? std::string_view() : bytes;
  };
}

// An open file, read from its start.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Fills `buffer` from its front; fewer bytes than it holds only at the file's end.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// A file written where nobody meets it, given its name only once it is whole; dropped without
// one, it leaves nothing behind.
class TempFile {
 public:
  virtual ~TempFile() = default;
  [[nodiscard]] virtual Result<void> write(std::string_view bytes) = 0;
  // Gives the file its name (UTF-8, one part of a path) in the folder, replacing a file of that
  // name, whose mode it keeps; the file is used up. When it fails, nothing of it is left.
  [[nodiscard]] virtual Result<void> commit(const std::filesystem::path& dir, const std::string& name) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The system's temporary folder of the current user, one that no other user can add to.
  [[nodiscard]] virtual Result<std::filesystem::path> temp_dir() = 0;
  // Creates the folder and every missing parent; an existing folder is success.
  [[nodiscard]] virtual Result<void> create_dirs(const std::filesystem::path& path) = 0;
  // Like create_dirs, but the folder itself is the current user's alone; one that stands there
  // as a link or another user's is refused.
  [[nodiscard]] virtual Result<void> create_private_dirs(const std::filesystem::path& path) = 0;
  // Creates the file, or truncates it, and writes all of `bytes`. A write that fails removes the file.
  [[nodiscard]] virtual Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Removes a folder that is empty; one that holds anything stays, and that is an error.
  [[nodiscard]] virtual Result<void> remove_empty_dir(const std::filesystem::path& path) = 0;
  // Opens a file to read from its start. A folder is refused here, with the error a read of it gives.
  [[nodiscard]] virtual Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path) = 0;
  // Writes a new file beside the target and renames it over the target, so that nobody ever
  // sees a half-written file under the target's name. The file keeps the mode of the one it
  // replaces; a new file is the user's alone. When a stage fails, nothing of the new file is left;
  // a piece that cannot be given fails the write stage with its error.
  [[nodiscard]] virtual std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path,
                                                                       const NextPiece& next) = 0;
  [[nodiscard]] std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path,
                                                               std::string_view bytes);
  // A new file in the folder, unnamed or under a hidden name, the user's alone, to be committed
  // under a name on the same file system. A desktop without files has none to give.
  [[nodiscard]] virtual Result<std::unique_ptr<TempFile>> create_temp_file(const std::filesystem::path& dir) {
    (void)dir;
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
  // The final path of an existing file: absolute, links followed; on Windows in the
  // extended-length form that begins "\\?\".
  [[nodiscard]] virtual Result<std::filesystem::path> canonical(const std::filesystem::path& path) = 0;
  virtual std::uint32_t process_id() = 0;
  // Advice only: a large buffer not yet touched may be backed with large pages, which spares
  // faulting it in page by page. Systems without such a call ignore it.
  virtual void prefer_large_pages(std::span<char> /*buffer*/) {}

  // Hands the file to the "print" action of its default application, without waiting for the
  // printing itself. An action that has not answered within a few seconds is refused: a print
  // not confirmed is never reported as sent.
  [[nodiscard]] virtual PrintResult print(const std::filesystem::path& file) = 0;
  // Starts the handler of the file's type on it; does not wait for it.
  [[nodiscard]] virtual Result<void> open_file(const std::filesystem::path& file) = 0;
  // Hands an address (https:, mailto:, ...) to the default handler of its scheme.
  [[nodiscard]] virtual Result<void> open_url(std::string_view url) = 0;
};

[[nodiscard]] inline std::expected<void, ReplaceError> Desktop::replace_file(const std::filesystem::path& path,
                                                                             std::string_view bytes) {
  return replace_file(path, single_piece(bytes));
}

}  // namespace ambrelin
