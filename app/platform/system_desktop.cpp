/*
 * Holds the two file helpers that are built on the per-system primitives, and SystemDesktop, whose
 * overrides each forward to the free function of the same job. A test can therefore derive from
 * SystemDesktop and override any single call while the rest still reach the system.
 */
#include "platform/platform.h"

namespace ambrelin::platform {

// Starts with a 64 KiB buffer, doubles it whenever a read fills all the remaining space, and stops
// at the first read that leaves space unfilled. For a 100 KiB file, the first read fills 64 KiB,
// the buffer grows to 128 KiB, the next read gives 36 KiB, and the buffer is cut to 100 KiB. For
// an empty file, the first read gives 0 and the result is empty.
Result<std::string> read_file(const std::filesystem::path& path) {
  auto reader = open_for_reading(path);
  if (!reader) return std::unexpected(reader.error());
  std::string bytes(64 * 1024, '\0');
  std::size_t size = 0;
  for (;;) {
    auto n = (*reader)->read(std::span(bytes).subspan(size));
    if (!n) return std::unexpected(n.error());
    size += *n;
    if (size < bytes.size()) break;
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(size);
  return bytes;
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  // Wrapping the bytes as a single piece lets both overloads share the one per-system replace.
  return replace_file(path, single_piece(bytes));
}

// The platform:: qualification is needed: unqualified, the name inside a member would find the
// member itself and call it recursively.
Result<std::filesystem::path> SystemDesktop::temp_dir() { return platform::temp_dir(); }
Result<void> SystemDesktop::create_dirs(const std::filesystem::path& path) { return platform::create_dirs(path); }
Result<void> SystemDesktop::create_private_dirs(const std::filesystem::path& path) {
  return platform::create_private_dirs(path);
}
Result<void> SystemDesktop::write_file(const std::filesystem::path& path, std::string_view bytes) {
  return platform::write_file(path, bytes);
}
Result<void> SystemDesktop::remove_empty_dir(const std::filesystem::path& path) {
  return platform::remove_empty_dir(path);
}
Result<std::unique_ptr<FileReader>> SystemDesktop::open_for_reading(const std::filesystem::path& path) {
  return platform::open_for_reading(path);
}
std::expected<void, ReplaceError> SystemDesktop::replace_file(const std::filesystem::path& path,
                                                              const NextPiece& next) {
  return platform::replace_file(path, next);
}
Result<std::unique_ptr<TempFile>> SystemDesktop::create_temp_file(const std::filesystem::path& dir) {
  return platform::create_temp_file(dir);
}
Result<std::filesystem::path> SystemDesktop::canonical(const std::filesystem::path& path) {
  return platform::canonical(path);
}
std::uint32_t SystemDesktop::process_id() { return platform::process_id(); }
void SystemDesktop::prefer_large_pages(std::span<char> buffer) { platform::prefer_large_pages(buffer); }
// The free function has a different name here, so no qualification is needed.
PrintResult SystemDesktop::print(const std::filesystem::path& file) { return print_file(file); }
Result<void> SystemDesktop::open_file(const std::filesystem::path& file) { return platform::open_file(file); }
Result<void> SystemDesktop::open_url(std::string_view url) { return platform::open_url(url); }

}  // namespace ambrelin::platform
