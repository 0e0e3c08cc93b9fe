/*
 * Declares the abstract Desktop interface, through which the program reaches the host for file and
 * directory work, path canonicalisation, its process id, printing, and opening files or URLs. Most
 * operations return a Result carrying a std::error_code, while replace_file and print use their
 * own error types.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include "core/result.h"
namespace ambrelin {
enum class ReplaceStage { create, write, replace };
/* replace_file's failure pairs the error code with the ReplaceStage at which it occurred, so
   callers can tell a failed create from a failed write or replace. */
struct ReplaceError { ReplaceStage stage; std::error_code error; };
/* print reports a refusal as a bare 64-bit code rather than a std::error_code. */
struct PrintRefused { std::int64_t code; };
using PrintResult = std::expected<void, PrintRefused>;
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual Result<std::filesystem::path> temp_dir() = 0;
  virtual Result<void> create_dirs(const std::filesystem::path&) = 0;
  virtual Result<void> create_private_dirs(const std::filesystem::path&) = 0;
  virtual Result<void> write_file(const std::filesystem::path&, std::string_view bytes) = 0;
  virtual Result<std::string> read_file(const std::filesystem::path&) = 0;
  virtual std::expected<void, ReplaceError> replace_file(const std::filesystem::path&, std::string_view bytes) = 0;
  virtual Result<std::filesystem::path> canonical(const std::filesystem::path&) = 0;
  virtual std::uint32_t process_id() = 0;
  virtual PrintResult print(const std::filesystem::path& file) = 0;
  virtual Result<void> open_file(const std::filesystem::path& file) = 0;
  virtual Result<void> open_url(std::string_view url) = 0;
};
}
