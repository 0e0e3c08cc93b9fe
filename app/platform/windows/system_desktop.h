#pragma once
// The desktop of Windows: files through the Win32 file API, printing and opening through the shell.
#include "core/desktop.h"

namespace ambrelin::platform {

class SystemDesktop : public Desktop {
 public:
  Result<std::filesystem::path> temp_dir() override;
  Result<void> create_dirs(const std::filesystem::path& path) override;
  // Windows gives each user a temporary folder of their own: nothing more to guard.
  Result<void> create_private_dirs(const std::filesystem::path& path) override;
  Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) override;
  Result<std::string> read_file(const std::filesystem::path& path) override;
  std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes) override;
  Result<std::filesystem::path> canonical(const std::filesystem::path& path) override;
  std::uint32_t process_id() override;
  PrintResult print(const std::filesystem::path& file) override;
  Result<void> open_file(const std::filesystem::path& file) override;
  Result<void> open_url(std::string_view url) override;
};

}  // namespace ambrelin::platform
