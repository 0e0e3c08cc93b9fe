// One running instance: a named mutex marks it, a hidden window of its takes the later starts'
// WM_COPYDATA messages on the thread that created it.
#include <windows.h>

#include <memory>

#include "platform/platform.h"
#include "platform/wide.h"

namespace ambrelin::platform {
namespace {

std::unexpected<std::error_code> failure(std::error_code e) { return std::unexpected(e); }

std::wstring instance_name(std::string_view identifier, std::wstring_view suffix) {
  return windows::widen(identifier) + std::wstring(suffix);
}

struct HandOverWindow {
  HandOverHandler handler;
};

LRESULT CALLBACK hand_over_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* state = reinterpret_cast<const HandOverWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!state || !copy) return 0;
    std::string_view data;
    if (copy->lpData && copy->cbData > 0) data = {static_cast<const char*>(copy->lpData), copy->cbData};
    data = data.substr(0, data.find('\0'));
    // Nothing may unwind through the system's code that called us.
    try {
      return static_cast<LRESULT>(state->handler(copy->dwData, data));
    } catch (...) {
      return 0;
    }
  }
  if (message == WM_NCDESTROY) {
    delete reinterpret_cast<HandOverWindow*>(::SetWindowLongPtrW(window, GWLP_USERDATA, 0));
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Result<InstanceClaim> claim_instance(std::string_view identifier) {
  // The handle stays open until the process ends: the mutex lives as long as a handle does.
  const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, instance_name(identifier, L"-sim").c_str());
  if (!mutex) return failure(windows::last_error());
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? InstanceClaim::later : InstanceClaim::first;
}

Result<std::uint64_t> hand_over(std::string_view identifier, std::uint64_t message_id, std::string_view data) {
  const HWND window =
      ::FindWindowW(instance_name(identifier, L"-sic").c_str(), instance_name(identifier, L"-siw").c_str());
  if (!window) return failure(std::make_error_code(std::errc::no_such_process));
  std::string bytes(data);
  bytes.push_back('\0');
  COPYDATASTRUCT copy{};
  copy.dwData = static_cast<ULONG_PTR>(message_id);
  copy.cbData = static_cast<DWORD>(bytes.size());
  copy.lpData = bytes.data();
  // Blocks until the running instance has handled the message; an answer of 0 with an error set
  // means it never got there (the window went away, or the system refused it).
  ::SetLastError(ERROR_SUCCESS);
  const LRESULT answer = ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  if (answer == 0 && ::GetLastError() != ERROR_SUCCESS) return failure(windows::last_error());
  return static_cast<std::uint64_t>(answer);
}

Result<void> serve_hand_overs(std::string_view identifier, HandOverHandler handler) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const std::wstring class_name = instance_name(identifier, L"-sic");
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = hand_over_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return failure(windows::last_error());
  // A tool window that is never shown: no taskbar button, found by class and title.
  const HWND window =
      ::CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), instance_name(identifier, L"-siw").c_str(), WS_POPUP, 0,
                        0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) return failure(windows::last_error());
  auto state = std::make_unique<HandOverWindow>(HandOverWindow{std::move(handler)});
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.release()));
  return {};
}

}  // namespace ambrelin::platform
