#pragma once
// Every operating-system call of the program goes through this header; one implementation file per system.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ambrelin::platform {

template <class T>
using Result = std::expected<T, std::error_code>;

// The system's temporary folder of the current user.
Result<std::filesystem::path> temp_dir();

// Creates the folder and every missing parent; an existing folder is success.
Result<void> create_dirs(const std::filesystem::path& path);

// Creates the file, or truncates it, and writes all of `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace ambrelin::platform
