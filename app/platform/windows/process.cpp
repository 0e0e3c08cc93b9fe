// The process: its command line, program file, working folder and threads.
#include <windows.h>
#include <process.h>
#include <shellapi.h>

#include <exception>

#include "platform/platform.h"
#include "platform/windows/system_desktop.h"
#include "platform/windows/wide.h"

namespace ambrelin::platform {
namespace {

using windows::last_error;

std::unexpected<std::error_code> failure(std::error_code e) { return std::unexpected(e); }

// The path without "\\?\" wherever the plain form names the same file: a drive path, or a share
// ("\\?\UNC\server\share" is "\\server\share"), short enough for programs that know no other.
std::wstring plain_form(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    if (path.size() - 6 < MAX_PATH) path = L"\\" + path.substr(7);
  } else if (path.starts_with(L"\\\\?\\") && path.size() > 6 && path[5] == L':' && path.size() - 4 < MAX_PATH) {
    path.erase(0, 4);
  }
  return path;
}

}  // namespace

std::vector<std::string> command_line(int, char**) {
  // The C runtime's argv is in the ANSI code page; the wide command line is the whole truth.
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (!args) return out;
  for (int i = 0; i < count; ++i) out.push_back(windows::narrow(args[i]));
  ::LocalFree(args);
  return out;
}

std::string current_dir_text() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring dir(size, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(size, dir.data());
  if (n == 0 || n >= size) return {};
  dir.resize(n);
  return windows::narrow_strict(dir).value_or(std::string());
}

Result<std::filesystem::path> program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return failure(last_error());
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  SystemDesktop desktop;
  auto resolved = desktop.canonical(buffer);
  if (!resolved) return resolved;
  return std::filesystem::path(plain_form(resolved->native()));
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  struct Job {
    const std::function<void()>* body;
    std::exception_ptr failure;
  } job{&body, nullptr};
  // The C runtime's own thread start, so that it sets up its per-thread state.
  const auto thread = ::_beginthreadex(
      nullptr, static_cast<unsigned>(stack_bytes),
      [](void* data) -> unsigned {
        auto* j = static_cast<Job*>(data);
        try {
          (*j->body)();
        } catch (...) {
          j->failure = std::current_exception();
        }
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return failure({errno, std::generic_category()});
  const auto handle = reinterpret_cast<HANDLE>(thread);
  ::WaitForSingleObject(handle, INFINITE);
  ::CloseHandle(handle);
  if (job.failure) std::rethrow_exception(job.failure);
  return {};
}

}  // namespace ambrelin::platform
