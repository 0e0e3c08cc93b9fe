#include <windows.h>

#include <cstdlib>

#include "core/system_error.h"
#include "platform/platform.h"
#include "testing/support.h"

namespace ambrelin::testing {

std::filesystem::path make_temp_folder() {
  auto temp = platform::temp_dir();
  if (!temp) return {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const auto dir = *temp / ("ambrelin-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
  }
  return {};
}

// The C runtime keeps a copy of the environment for getenv; both are set.
void set_env(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }

void unset_env(const char* name) { ::_putenv_s(name, ""); }

// The messages are the system's own; the codes are the ones Windows gives for each case.
const SystemErrors& system_errors() {
  const auto text = [](DWORD code) { return system_error_text({static_cast<int>(code), std::system_category()}); };
  static const SystemErrors errors{.not_found = text(ERROR_FILE_NOT_FOUND),
                                   .missing_folder = text(ERROR_PATH_NOT_FOUND),
                                   .file_in_the_way = text(ERROR_ALREADY_EXISTS),
                                   .folder_in_the_way = text(ERROR_ACCESS_DENIED),
                                   // as Wine gives it on the build machine's file system
                                   .name_too_long = text(ERROR_FILE_NOT_FOUND)};
  return errors;
}

std::span<const char* const> temp_dir_variables() {
  static constexpr const char* kNames[] = {"TMP", "TEMP"};
  return kNames;
}

}  // namespace ambrelin::testing
