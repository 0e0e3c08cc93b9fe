// The URL scheme's per-user class key: the registry steps, in order, every value REG_SZ.
#include <windows.h>

#include "platform/platform.h"
#include "platform/scheme_registration.h"
#include "platform/windows/wide.h"

namespace ambrelin::platform {

Result<void> register_url_scheme(const SchemeRegistration& registration) {
  for (const auto& step : registry_steps(registration)) {
    HKEY key = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, windows::widen(step.key).c_str(), 0, nullptr, 0,
                                   KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(windows::windows_error(rc));
    const std::wstring name = windows::widen(step.value_name);
    const std::wstring data = windows::widen(step.data);
    // REG_SZ data counts its terminating NUL.
    rc = ::RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::unexpected(windows::windows_error(rc));
  }
  return {};
}

}  // namespace ambrelin::platform
