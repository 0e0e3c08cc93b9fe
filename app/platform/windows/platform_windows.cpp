// Windows: files through the Win32 file API; printing and opening through the shell; the
// process's command line, program file, working folder and threads; the scheme's registry values.
#include <windows.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>

#include <atomic>
#include <exception>
#include <optional>
#include <string>

#include "platform/file_pieces.h"
#include "platform/platform.h"
#include "platform/scheme_registration.h"
#include "platform/wide.h"
#include "platform/windows_command_line.h"

namespace ambrelin::platform {
namespace {

using windows::last_error;
using windows::widen;

std::unexpected<std::error_code> failure(std::error_code e) { return std::unexpected(e); }

// Why a path cannot be given to the system: a NUL inside it would silently cut it short at the
// call, and so would a length past the 32767 characters the system's calls take (Wine keeps the
// length modulo 32768 and reaches another file). Room is left for the "\\?\UNC\" prefix.
std::optional<std::error_code> unfit(const std::filesystem::path& path) {
  constexpr std::size_t kLongest = 32767 - 8;
  if (path.native().find(L'\0') != std::wstring::npos) return std::make_error_code(std::errc::invalid_argument);
  if (path.native().size() > kLongest) return windows::windows_error(ERROR_FILENAME_EXCED_RANGE);
  return std::nullopt;
}

// A path past MAX_PATH reaches the file system only in the extended-length form, which is taken as
// it stands: the path is made full (absolute, without "." and "..") first. CreateDirectoryW's limit
// is 12 characters lower than the others'.
std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.size() < MAX_PATH - 12 || text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  const DWORD n = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (n == 0) return text;
  std::wstring full(n, L'\0');
  const DWORD m = ::GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return text;
  full.resize(m);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() > 2 && full[1] == L':') return L"\\\\?\\" + full;
  return text;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // Closing reports the last write error of some file systems.
  Result<void> close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return failure(last_error());
    return {};
  }

 private:
  HANDLE h_;
};

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return failure(last_error());
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> write_new(const std::filesystem::path& given, std::string_view bytes, DWORD disposition) {
  const std::wstring path = system_path(given);
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) return failure(last_error());
  auto written = write_all(file.get(), bytes);
  // Closed either way: an open file cannot be deleted.
  auto closed = file.close();
  if (written) written = closed;
  // A partial file would hold the space (a full disk stays full) and look like a document.
  if (!written) ::DeleteFileW(path.c_str());
  return written;
}

// The shell hands work to extensions that want COM on the calling thread; the bridge thread
// and the main thread both call it.
void ensure_com() {
  thread_local const bool initialised = [] {
    (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    return true;
  }();
  (void)initialised;
}

// The shell's result: above 32 is success, the rest is one of its own codes.
std::intptr_t shell_execute(const wchar_t* verb, const std::wstring& target) {
  ensure_com();
  return reinterpret_cast<std::intptr_t>(
      ::ShellExecuteW(nullptr, verb, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

Result<void> shell_open(const std::wstring& target) {
  if (shell_execute(L"open", target) > 32) return {};
  const DWORD code = ::GetLastError();
  return failure(windows::windows_error(code != 0 ? code : ERROR_NO_ASSOCIATION));
}

// The system's own cmd.exe: a name alone would be looked for in the program's folder and the
// working folder first.
std::wstring system_cmd() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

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

Result<std::filesystem::path> temp_dir() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return failure(last_error());
  std::wstring dir(buffer, n);
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();  // "C:\" keeps its root
  return std::filesystem::path(dir);
}

Result<void> create_dirs(const std::filesystem::path& path) {
  if (path.empty()) return failure(std::make_error_code(std::errc::invalid_argument));
  if (const auto e = unfit(path)) return failure(*e);
  const std::wstring native = system_path(path);
  if (::CreateDirectoryW(native.c_str(), nullptr)) return {};
  const auto error = last_error();
  if (error.value() == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return failure(error);
  }
  if (error.value() != ERROR_PATH_NOT_FOUND) return failure(error);
  const auto parent = path.parent_path();
  if (parent.empty() || parent == path) return failure(error);
  if (auto made = create_dirs(parent); !made) return made;
  if (::CreateDirectoryW(native.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return failure(last_error());
}

// Windows gives each user a temporary folder of their own: nothing more to guard.
Result<void> create_private_dirs(const std::filesystem::path& path) { return create_dirs(path); }

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (const auto e = unfit(path)) return failure(*e);
  return write_new(path, bytes, CREATE_ALWAYS);
}

Result<void> remove_empty_dir(const std::filesystem::path& path) {
  if (const auto e = unfit(path)) return failure(*e);
  if (!::RemoveDirectoryW(system_path(path).c_str())) return failure(last_error());
  return {};
}

namespace {

class WindowsFileReader final : public FileReader {
 public:
  explicit WindowsFileReader(HANDLE file) : file_(file) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    return fill(buffer, [this](std::span<char> rest) -> Result<std::size_t> {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(file_.get(), rest.data(), want, &got, nullptr)) return failure(last_error());
      return got;
    });
  }

 private:
  Handle file_;
};

}  // namespace

Result<std::unique_ptr<FileReader>> open_for_reading(const std::filesystem::path& path) {
  if (const auto e = unfit(path)) return failure(*e);
  // Without backup semantics a folder does not open.
  const HANDLE file =
      ::CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(last_error());
  return std::make_unique<WindowsFileReader>(file);
}

namespace {

// A short name of its own beside `path`, so that any name the file system takes works for the target.
std::filesystem::path temp_beside(const std::filesystem::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  auto temp = path;
  temp.replace_filename(L".vsk-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1, std::memory_order_relaxed)) + L".tmp");
  return temp;
}

// Under a temporary name, removed unless the file is committed.
class WindowsTempFile final : public TempFile {
 public:
  WindowsTempFile(HANDLE file, std::filesystem::path temp) : file_(file), temp_(std::move(temp)) {}
  ~WindowsTempFile() override {
    if (temp_.empty()) return;
    if (file_.valid()) (void)file_.close();  // an open file cannot be deleted
    ::DeleteFileW(system_path(temp_).c_str());
  }

  Result<void> write(std::string_view bytes) override { return write_all(file_.get(), bytes); }

  Result<void> commit(const std::filesystem::path& dir, const std::string& name) override {
    const auto path = dir / std::filesystem::path(widen(name));
    if (const auto e = unfit(path)) return failure(*e);
    if (auto closed = file_.close(); !closed) return closed;
    if (!::MoveFileExW(system_path(temp_).c_str(), system_path(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return failure(last_error());
    temp_.clear();
    return {};
  }

 private:
  Handle file_;
  std::filesystem::path temp_;  // its name until it is committed
};

}  // namespace

Result<std::unique_ptr<TempFile>> create_temp_file(const std::filesystem::path& dir) {
  if (const auto e = unfit(dir)) return failure(*e);
  auto temp = temp_beside(dir / L"x");
  const HANDLE file =
      ::CreateFileW(system_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure(last_error());
  return std::make_unique<WindowsTempFile>(file, std::move(temp));
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, const NextPiece& next) {
  auto error = [](ReplaceStage stage, std::error_code e) { return std::unexpected(ReplaceError{stage, e}); };
  if (const auto e = unfit(path)) return error(ReplaceStage::create, *e);
  const auto temp = temp_beside(path);
  {
    Handle file(::CreateFileW(system_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!file.valid()) return error(ReplaceStage::create, last_error());
    auto written = write_pieces(next, [&file](std::string_view piece) { return write_all(file.get(), piece); });
    if (written) written = file.close();
    if (!written) {
      if (file.valid()) (void)file.close();  // an open file cannot be deleted
      ::DeleteFileW(system_path(temp).c_str());
      return error(ReplaceStage::write, written.error());
    }
  }
  if (!::MoveFileExW(system_path(temp).c_str(), system_path(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const auto e = last_error();
    ::DeleteFileW(system_path(temp).c_str());
    return error(ReplaceStage::replace, e);
  }
  return {};
}

Result<std::filesystem::path> canonical(const std::filesystem::path& path) {
  if (const auto e = unfit(path)) return failure(*e);
  // Folders open only with backup semantics; no access is asked for, so nothing is locked.
  Handle file(::CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return failure(last_error());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return failure(last_error());
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(n);
  }
}

std::uint32_t process_id() { return ::GetCurrentProcessId(); }

// Large pages need a privilege that users are not given; the buffer stays as it is.
void prefer_large_pages(std::span<char>) {}

PrintResult print_file(const std::filesystem::path& file) {
  const std::intptr_t result = shell_execute(L"print", file.native());
  if (result > 32) return {};
  return std::unexpected(PrintRefused{result});
}

Result<void> open_file(const std::filesystem::path& file) {
  if (const auto e = unfit(file)) return failure(*e);
  const auto text = windows::narrow_strict(file.native());
  const auto line = text ? cmd_start_command_line(*text) : std::nullopt;
  // A path that cmd would change goes to the shell's own "open" action, which is what start does.
  if (!line) return shell_open(file.native());
  std::wstring command = widen(*line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(system_cmd().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
    return failure(last_error());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Result<void> open_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return failure(std::make_error_code(std::errc::invalid_argument));
  return shell_open(widen(url));
}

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
  auto resolved = canonical(buffer);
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

std::expected<Registered, RegistrationFailure> register_url_scheme(const SchemeRegistration& registration) {
  for (const auto& step : registry_steps(registration)) {
    HKEY key = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, windows::widen(step.key).c_str(), 0, nullptr, 0,
                                   KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(RegistrationFailure{windows::windows_error(rc), {}});
    const std::wstring name = windows::widen(step.value_name);
    const std::wstring data = windows::widen(step.data);
    // REG_SZ data counts its terminating NUL.
    rc = ::RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::unexpected(RegistrationFailure{windows::windows_error(rc), {}});
  }
  return {};
}

}  // namespace ambrelin::platform
