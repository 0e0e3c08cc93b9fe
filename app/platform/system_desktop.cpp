#include "platform/platform.h"

namespace ambrelin::platform {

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
Result<std::string> SystemDesktop::read_file(const std::filesystem::path& path) { return platform::read_file(path); }
std::expected<void, ReplaceError> SystemDesktop::replace_file(const std::filesystem::path& path,
                                                              std::string_view bytes) {
  return platform::replace_file(path, bytes);
}
Result<std::filesystem::path> SystemDesktop::canonical(const std::filesystem::path& path) {
  return platform::canonical(path);
}
std::uint32_t SystemDesktop::process_id() { return platform::process_id(); }
PrintResult SystemDesktop::print(const std::filesystem::path& file) { return print_file(file); }
Result<void> SystemDesktop::open_file(const std::filesystem::path& file) { return platform::open_file(file); }
Result<void> SystemDesktop::open_url(std::string_view url) { return platform::open_url(url); }

}  // namespace ambrelin::platform
