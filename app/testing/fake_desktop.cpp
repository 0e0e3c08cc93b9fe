/*
 * Keeps an in-memory tree of files and folders in one map, keyed by normalized generic path text,
 * and answers the desktop calls from it, each under one mutex. A test arranges the tree with
 * put_file and put_folder, arms failures per operation and path with fail, and reads the outcome
 * back through file, is_folder, is_private, names_in and the recorded buffer sizes. Each operation
 * except remove_empty_dir first looks up an armed failure for its own key and only then checks the
 * tree, so an armed error wins over the tree's own state. Errors are std::error_code values of a
 * private category whose numbers are FakeError's.
 */
#include "testing/fake_desktop.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ambrelin::testing {
namespace {

class FakeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "fake"; }
  // Values outside FakeError's five fall through the switch to the generic text.
  std::string message(int value) const override {
    switch (static_cast<FakeError>(value)) {
      case FakeError::not_found: return "fake: no such entry";
      case FakeError::refused: return "fake: refused";
      case FakeError::not_a_folder: return "fake: not a folder";
      case FakeError::is_a_folder: return "fake: is a folder";
      case FakeError::no_space: return "fake: no space left";
    }
    return "fake: error";
  }
};

// One category object for the process, so error codes made at different times compare equal by
// category.
const FakeCategory& fake_category() {
  static const FakeCategory category;
  return category;
}

// Wraps a FakeError as the unexpected side of a Result; T defaults to void for the calls that
// return nothing.
template <class T = void>
Result<T> failed(FakeError error) {
  return std::unexpected(make_error_code(error));
}

class FakeReader final : public FileReader {
 public:
  explicit FakeReader(std::string bytes) : bytes_(std::move(bytes)) {}
  // Copies at most what is left after at_, so once the string is used up every later call returns
  // 0. Example: 10 bytes read with a 4-byte buffer give 4, 4, 2, then 0.
  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::error_code make_error_code(FakeError error) { return {static_cast<int>(error), fake_category()}; }

std::string fake_error_text(FakeError error) {
  return fake_category().message(static_cast<int>(error)) + " (os error " + std::to_string(static_cast<int>(error)) +
         ")";
}

// lexically_normal folds "." and ".." without touching the tree, e.g. "/tmp/a/../b" becomes
// "/tmp/b".
std::filesystem::path fake_path(std::string_view generic) { return std::filesystem::path(generic).lexically_normal(); }

// The normal form with no trailing slash, so "/tmp/x/" and "/tmp/x" share one map entry; the root
// alone stays "/".
FakeDesktop::Key FakeDesktop::key(const std::filesystem::path& path) {
  Key text = path.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A fault stays in faults_ after it fires, so the same call keeps failing until clear_failures.
std::optional<FakeError> FakeDesktop::failure(Op op, const Key& key) const {
  auto it = faults_.find({op, key});
  if (it == faults_.end()) return std::nullopt;
  return it->second;
}

// Walks up from the parent, skipping missing ancestors, until the first one that exists or the
// root. Example: for "/tmp/a/b/f" with only "/tmp" present, "/tmp/a/b" and "/tmp/a" are missing
// and "/tmp" is a folder, giving not_found; were "/tmp/a" a file, it would give not_a_folder.
std::optional<FakeError> FakeDesktop::parent_problem(const Key& key) const {
  bool missing = false;
  for (auto up = std::filesystem::path(key).parent_path();; up = up.parent_path()) {
    const Key at = FakeDesktop::key(up);
    if (at == "/" || at.empty()) break;
    auto it = nodes_.find(at);
    if (it == nodes_.end()) {
      missing = true;
      continue;
    }
    if (!it->second.folder) return FakeError::not_a_folder;
    break;
  }
  return missing ? std::optional(FakeError::not_found) : std::nullopt;
}

// "/tmp" exists from the start so the path temp_dir returns names a folder in the tree.
FakeDesktop::FakeDesktop() { nodes_.emplace("/tmp", Node{.folder = true, .private_folder = false, .bytes = {}}); }

Result<std::filesystem::path> FakeDesktop::temp_dir() {
  std::lock_guard lock(mutex_);
  if (auto error = failure(Op::temp_dir, key("/tmp"))) return failed<std::filesystem::path>(*error);
  return fake_path("/tmp");
}

// Creates each ancestor in turn from the root down; a fault or a file on one prefix stops there,
// leaving the folders above it made. Existing folders are kept as they are, so the call also
// succeeds when the whole path already exists.
Result<void> FakeDesktop::make_dirs(const std::filesystem::path& path, bool private_folder) {
  std::lock_guard lock(mutex_);
  const Key whole = key(path);
  Key prefix;
  for (const auto& part : std::filesystem::path(whole)) {
    const std::string name = part.generic_string();
    if (name == "/" || name.empty()) continue;
    prefix += "/" + name;
    if (auto error = failure(Op::create_dir, prefix)) return failed(*error);
    auto [it, made] = nodes_.try_emplace(prefix, Node{.folder = true, .private_folder = false, .bytes = {}});
    if (!it->second.folder) return failed(FakeError::not_a_folder);
  }
  // Only the last folder gets the private mark, and only after every prefix succeeded.
  if (private_folder) nodes_[whole].private_folder = true;
  return {};
}

Result<void> FakeDesktop::create_dirs(const std::filesystem::path& path) { return make_dirs(path, false); }

Result<void> FakeDesktop::create_private_dirs(const std::filesystem::path& path) { return make_dirs(path, true); }

Result<void> FakeDesktop::write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const Key at = key(path);
  // The armed fault is checked before the parent, so it applies even where the parent is missing.
  if (auto error = failure(Op::write, at)) {
    nodes_.erase(at);  // as on the system: a write that fails leaves no file
    return failed(*error);
  }
  if (auto error = parent_problem(at)) return failed(*error);
  // operator[] makes an empty file node when nothing stood there; a folder already standing keeps
  // its flag and is refused below.
  auto& node = nodes_[at];
  if (node.folder) return failed(FakeError::is_a_folder);
  node.bytes.assign(bytes);
  return {};
}

// No fault can be armed for this call; it fails only on the tree's state.
Result<void> FakeDesktop::remove_empty_dir(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const Key at = key(path);
  auto it = nodes_.find(at);
  if (it == nodes_.end()) return failed(FakeError::not_found);
  if (!it->second.folder) return failed(FakeError::not_a_folder);
  // Looks only at the entry right after this one in key order; a following key that starts with
  // "at/" counts as content and refuses the removal.
  auto next = std::next(it);
  if (next != nodes_.end() && next->first.starts_with(at + "/")) return failed(FakeError::refused);
  nodes_.erase(it);
  return {};
}

Result<std::unique_ptr<FileReader>> FakeDesktop::open_for_reading(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const Key at = key(path);
  if (auto error = failure(Op::read, at)) return failed<std::unique_ptr<FileReader>>(*error);
  auto it = nodes_.find(at);
  if (it == nodes_.end()) return failed<std::unique_ptr<FileReader>>(FakeError::not_found);
  if (it->second.folder) return failed<std::unique_ptr<FileReader>>(FakeError::is_a_folder);
  // The reader gets its own copy of the bytes, so later writes do not change what it reads.
  return std::make_unique<FakeReader>(it->second.bytes);
}

// Runs in three stages, each reported as its ReplaceStage: create (armed fault or a parent
// problem), write (armed fault or a failing piece), replace (armed fault or a folder in the way).
// Pieces are gathered in full before the node changes, so a failure at any stage leaves the old
// bytes in place.
std::expected<void, ReplaceError> FakeDesktop::replace_file(const std::filesystem::path& path, const NextPiece& next) {
  const Key at = key(path);
  const auto stage_error = [](ReplaceStage stage, FakeError error) {
    return std::unexpected(ReplaceError{stage, make_error_code(error)});
  };
  {
    std::lock_guard lock(mutex_);
    if (auto error = failure(Op::replace_create, at)) return stage_error(ReplaceStage::create, *error);
    if (auto error = parent_problem(at)) return stage_error(ReplaceStage::create, *error);
    if (auto error = failure(Op::replace_write, at)) return stage_error(ReplaceStage::write, *error);
  }
  // The pieces are pulled without the lock: they may read the fake's own files.
  std::string bytes;
  for (;;) {
    auto piece = next();
    if (!piece) return std::unexpected(ReplaceError{ReplaceStage::write, piece.error()});
    // An empty piece marks the end; pieces are appended in the order they come.
    if (piece->empty()) break;
    bytes.append(*piece);
  }
  std::lock_guard lock(mutex_);
  if (auto error = failure(Op::replace_rename, at)) return stage_error(ReplaceStage::replace, *error);
  auto& node = nodes_[at];
  if (node.folder) return stage_error(ReplaceStage::replace, FakeError::is_a_folder);
  node.bytes = std::move(bytes);
  return {};
}

// Gives back the normal key itself as the path; nothing is resolved beyond lexical normalization,
// and it fails only for entries absent from the tree.
Result<std::filesystem::path> FakeDesktop::canonical(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const Key at = key(path);
  if (auto error = failure(Op::canonical, at)) return failed<std::filesystem::path>(*error);
  if (!nodes_.contains(at)) return failed<std::filesystem::path>(FakeError::not_found);
  return fake_path(at);
}

// Only the buffer's size is recorded, in call order.
void FakeDesktop::prefer_large_pages(std::span<char> buffer) {
  std::lock_guard lock(mutex_);
  advised_.push_back(buffer.size());
}

std::vector<std::size_t> FakeDesktop::advised() const {
  std::lock_guard lock(mutex_);
  return advised_;
}

PrintResult FakeDesktop::print(const std::filesystem::path& file) { return record_print(file); }

Result<void> FakeDesktop::open_file(const std::filesystem::path& file) { return record_open(file); }

Result<void> FakeDesktop::open_url(std::string_view url) { return record_url(url); }

// make_dirs takes the mutex itself, so it must run before this lock is taken. The node is then
// overwritten whatever stood there, a folder included.
void FakeDesktop::put_file(const std::filesystem::path& path, std::string_view bytes) {
  (void)make_dirs(path.parent_path(), false);  // a test's own set-up: a failure shows in its checks
  std::lock_guard lock(mutex_);
  nodes_[key(path)] = Node{.folder = false, .private_folder = false, .bytes = std::string(bytes)};
}

void FakeDesktop::put_folder(const std::filesystem::path& path) { (void)make_dirs(path, false); }

// insert_or_assign lets a later fail on the same operation and path replace the earlier error.
void FakeDesktop::fail(Op op, const std::filesystem::path& path, FakeError error) {
  std::lock_guard lock(mutex_);
  faults_.insert_or_assign({op, key(path)}, error);
}

void FakeDesktop::clear_failures() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Gives a copy of the bytes; folders and missing entries both give nothing.
std::optional<std::string> FakeDesktop::file(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key(path));
  if (it == nodes_.end() || it->second.folder) return std::nullopt;
  return it->second.bytes;
}

bool FakeDesktop::is_folder(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key(path));
  return it != nodes_.end() && it->second.folder;
}

bool FakeDesktop::is_private(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key(path));
  return it != nodes_.end() && it->second.private_folder;
}

// All keys beginning with "folder/" sit together in the sorted map, so the scan starts at
// lower_bound and stops at the first key without the prefix; names holding a further slash lie
// deeper and are skipped. Example: under "/tmp", the keys "/tmp/a", "/tmp/a/b" and "/tmp/c" give
// "a" and "c", in key order.
std::vector<std::string> FakeDesktop::names_in(const std::filesystem::path& folder) const {
  std::lock_guard lock(mutex_);
  const Key prefix = key(folder) + "/";
  std::vector<std::string> names;
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it) {
    const auto rest = std::string_view(it->first).substr(prefix.size());
    if (rest.find('/') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

// Reads the recorded path from the fake's own tree, so an opened path that is no file here also
// gives "".
std::string FakeDesktop::last_opened() const {
  const auto path = last_opened_path();
  return path ? file(*path).value_or("") : std::string();
}

}  // namespace ambrelin::testing
