/*
 * Test helpers start this test program in one of its child roles, or start any other program, and
 * hand back a Child that owns the process handle. A moved-from Child holds nullptr, so only one
 * Child closes the handle. The other helpers make fresh scratch folders and register the recorder
 * program as a shell handler under HKEY_CLASSES_ROOT until the Handler is destroyed. They also
 * poll a log for lines and read one registry value with its type.
 */
#include "platform/windows/tests/support.h"

#include <stdexcept>
#include <thread>

#include "core/desktop.h"
#include "platform/platform.h"

namespace ambrelin::platform::testing {
namespace {

// The buffer is cut to the length GetModuleFileNameW returns.
std::wstring this_program() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return path;
}

// The usual quoting of one argument, so that the child's splitting gives it back whole.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      // Adds n+1 backslashes to the n already copied, then the quote itself follows at the push
      // below.
      if (c == L'"') out.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  // Doubles a trailing run, so the closing quote is not escaped.
  out.append(backslashes, L'\\');
  return out + L"\"";
}

}  // namespace

// Throws when there is no temporary folder. Leftovers from an earlier run are removed first, so
// the folder is always empty.
std::filesystem::path scratch_dir(std::wstring_view name) {
  auto temp = temp_dir();
  if (!temp) throw std::runtime_error("no temporary folder");
  const auto dir = *temp / L"ambrelin-tests" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

Child::~Child() {
  if (process) ::CloseHandle(process);
}

DWORD Child::wait() {
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return code;
}

// Wakes when the child ends or when any message arrives for this thread. Dispatching lets a window
// on this thread answer a child that is sending to it and blocked on the reply.
DWORD Child::pump_until_done() {
  for (;;) {
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return wait();
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
}

// Each argument is quoted and joined with single blanks. command.at(0) throws when the command is
// empty. CreateProcessW is given a writable copy of the line, and the thread handle is closed at
// once because only the process handle is kept.
Child start_program(const std::vector<std::wstring>& command, const std::wstring& cwd) {
  std::wstring line;
  for (const auto& arg : command) line += (line.empty() ? L"" : L" ") + quoted(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(command.at(0).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info))
    throw std::runtime_error("cannot start a program");
  ::CloseHandle(info.hThread);
  return Child{info.hProcess};
}

// The child's own arguments follow this program's path and "--child".
Child start_child(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> command{this_program(), L"--child"};
  command.insert(command.end(), args.begin(), args.end());
  return start_program(command);
}

DWORD run_child(const std::vector<std::wstring>& args) { return start_child(args).wait(); }

// The command runs the recorder with the quoted log and "%1", where the shell puts the path being
// opened.
Handler::Handler(std::wstring type_or_scheme, const std::wstring& verb, const std::filesystem::path& log)
    : extension_(std::move(type_or_scheme)) {
  const auto recorder = std::filesystem::path(this_program()).parent_path() / L"ambrelin_recorder.exe";
  const std::wstring command = quoted(recorder.native()) + L" " + quoted(log.native()) + L" \"%1\"";
  auto set = [](const std::wstring& key, const wchar_t* name, const std::wstring& data) {
    HKEY handle = nullptr;
    // The lambda throws when the key cannot be created. The value's size counts the terminating
    // null.
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
      throw std::runtime_error("cannot register a handler");
    ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
  };
  // A leading dot means a file type. Its actions go under a class of its own, "ambrelin.test"
  // followed by the extension, which the extension's default value names.
  if (extension_.starts_with(L".")) {
    // A file type names the class that holds its actions.
    type_ = L"ambrelin.test" + extension_;
    set(extension_, nullptr, type_);
  } else {
    // A URL scheme holds its actions itself, and says that it is one.
    set(extension_, L"URL Protocol", L"");
  }
  set((type_.empty() ? extension_ : type_) + L"\\shell\\" + verb + L"\\command", nullptr, command);
}

// The class tree goes first, when there is one, then the extension or scheme key.
Handler::~Handler() {
  if (!type_.empty()) ::RegDeleteTreeW(HKEY_CLASSES_ROOT, type_.c_str());
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
}

// Rereads the whole log every 100 ms. Past the deadline it returns what there is, which may be
// fewer than count lines.
std::vector<std::string> wait_for_lines(const std::filesystem::path& log, std::size_t count,
                                        std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The first call gets the size and the second the data. An empty name reads the key's default
// value. RRF_NOEXPAND returns REG_EXPAND_SZ text as stored.
std::optional<RegistryValue> registry_value(HKEY root, const std::wstring& key, const std::wstring& name) {
  DWORD type = 0, size = 0;
  const wchar_t* value = name.empty() ? nullptr : name.c_str();
  if (::RegGetValueW(root, key.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key.c_str(), value, RRF_RT_ANY | RRF_NOEXPAND, &type, text.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The size counts bytes and includes the terminating nulls, which are dropped here.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return RegistryValue{type, text};
}

}  // namespace ambrelin::platform::testing
