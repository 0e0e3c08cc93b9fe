#include <windows.h>

#include <cstdlib>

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

}  // namespace ambrelin::testing
