// One running instance: a named mutex marks it, a hidden window of its takes the later starts'
// WM_COPYDATA messages on the thread that created it. The message: identifier 1542, the later
// start's text and one NUL, the length counting the NUL; the answer 1 once it has been handled.
#include <windows.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/wide.h"

namespace ambrelin::platform {
namespace {

constexpr ULONG_PTR kHandOverIdentifier = 1542;
constexpr LRESULT kAnswered = 1;
constexpr LRESULT kRefused = 0;
// Far above any real later start (a command line and a working directory of at most 32,767
// UTF-16 units each, three UTF-8 bytes a unit), and far below what would strain the instance.
constexpr DWORD kMaxHandOver = 1u << 20;

std::unexpected<std::error_code> failure(std::error_code e) { return std::unexpected(e); }

std::wstring instance_name(std::string_view identifier, std::wstring_view suffix) {
  return windows::widen(identifier) + std::wstring(suffix);
}

// The text of a hand-over message, or nothing when the message is not one of ours.
std::optional<std::string_view> hand_over_text(const COPYDATASTRUCT& copy) {
  if (copy.cbData == 0 || copy.cbData > kMaxHandOver || !copy.lpData) return std::nullopt;
  const std::string_view data(static_cast<const char*>(copy.lpData), copy.cbData);
  const auto end = data.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return data.substr(0, end);
}

LRESULT receive(const HandOverService& service, const COPYDATASTRUCT& copy) {
  if (copy.dwData != kHandOverIdentifier) return kAnswered;  // another kind: answered, ignored
  const auto text = hand_over_text(copy);
  if (!text) {
    service.console.err("Refused a hand-over message of " + std::to_string(copy.cbData) + " bytes");
    return kRefused;
  }
  // Nothing may unwind through the system's code that called us; the later start is released
  // whatever the handler did.
  try {
    service.handler(parse_later_start(*text));
  } catch (const std::exception& e) {
    service.console.err(std::string("Failed to handle a later start: ") + e.what());
  } catch (...) {
    service.console.err("Failed to handle a later start");
  }
  return kAnswered;
}

// Only the program ends this window, by ending: any process of the session can send it a
// message, so none that would close or destroy it is taken.
LRESULT CALLBACK hand_over_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* service = reinterpret_cast<const HandOverService*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (!service || !copy) return kRefused;
      return receive(*service, *copy);
    }
    case WM_CLOSE: return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) return 0;
      break;
    default: break;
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

Result<void> hand_over(std::string_view identifier, const LaterStart& start) {
  const HWND window =
      ::FindWindowW(instance_name(identifier, L"-sic").c_str(), instance_name(identifier, L"-siw").c_str());
  if (!window) return failure(std::make_error_code(std::errc::no_such_process));
  std::string bytes = later_start_text(start);
  bytes.push_back('\0');
  if (bytes.size() > kMaxHandOver) return failure(std::make_error_code(std::errc::argument_list_too_long));
  COPYDATASTRUCT copy{};
  copy.dwData = kHandOverIdentifier;
  copy.cbData = static_cast<DWORD>(bytes.size());
  copy.lpData = bytes.data();
  // Blocks until the running instance has handled the message; 0 with an error set means it
  // never got there (the window went away, or the system refused it).
  ::SetLastError(ERROR_SUCCESS);
  const LRESULT answer = ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  if (answer == kAnswered) return {};
  if (::GetLastError() != ERROR_SUCCESS) return failure(windows::last_error());
  return failure(std::make_error_code(std::errc::protocol_error));
}

Result<void> serve_hand_overs(std::string_view identifier, Console& console, HandOverHandler handler) {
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
  // The window lives as long as the process, and its handler with it.
  ::SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new HandOverService{std::move(handler), console}));
  return {};
}

}  // namespace ambrelin::platform
