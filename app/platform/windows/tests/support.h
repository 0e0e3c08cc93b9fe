#pragma once
// Helpers of the Windows layer's tests, which run under Wine on real system services.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/support.h"

namespace ambrelin::platform::testing {

// A fresh, empty folder under the system's temporary folder.
std::filesystem::path scratch_dir(std::wstring_view name);

using ambrelin::testing::read_all;

// A child of this test program in one of its roles (see main.cpp), started with these arguments.
struct Child {
  explicit Child(HANDLE handle) : process(handle) {}
  Child(Child&& other) noexcept : process(std::exchange(other.process, nullptr)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  HANDLE process;
  // Waits for the child's end and gives its exit code.
  DWORD wait();
  // Dispatches this thread's window messages until the child ends, then gives its exit code.
  DWORD pump_until_done();
};
Child start_child(const std::vector<std::wstring>& args);
// Any program: `command` names it first, then its arguments; it starts in `cwd` when one is given.
Child start_program(const std::vector<std::wstring>& command, const std::wstring& cwd = {});
DWORD run_child(const std::vector<std::wstring>& args);

// The recorder program beside this test program, registered under HKEY_CLASSES_ROOT as the handler
// of `verb` for files of a type (".pdf") or for a URL scheme ("ambrelin-test"); it logs into
// `log`. Removed again at destruction.
class Handler {
 public:
  Handler(std::wstring type_or_scheme, const std::wstring& verb, const std::filesystem::path& log);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

 private:
  std::wstring extension_, type_;
};

// The log's lines once it holds at least `count` of them; what there is when the time is up.
std::vector<std::string> wait_for_lines(const std::filesystem::path& log, std::size_t count,
                                        std::chrono::seconds timeout = std::chrono::seconds(30));

// A value under a registry key: its type and its text.
struct RegistryValue {
  DWORD type;
  std::wstring text;
};
std::optional<RegistryValue> registry_value(HKEY root, const std::wstring& key, const std::wstring& name);

}  // namespace ambrelin::platform::testing
