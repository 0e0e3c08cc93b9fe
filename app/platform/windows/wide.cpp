/*
 * Converts between UTF-16 and UTF-8 with the Win32 code-page functions, using explicit lengths so
 * no terminator is counted. It also wraps Windows error codes as std::error_code in the system
 * category.
 */
#include "platform/wide.h"

#include <windows.h>

namespace ambrelin::platform::windows {
namespace {

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
  // Empty input returns at once, because WideCharToMultiByte fails on a length of zero.
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  // A failed size query gives nothing. With WC_ERR_INVALID_CHARS, for example, a lone surrogate
  // fails here.
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

// On a failed conversion, narrow returns an empty string.
std::string narrow(std::wstring_view text) { return to_utf8(text, 0).value_or(std::string()); }

std::optional<std::string> narrow_strict(std::wstring_view text) { return to_utf8(text, WC_ERR_INVALID_CHARS); }

std::error_code last_error() { return windows_error(::GetLastError()); }

std::error_code windows_error(unsigned long code) { return {static_cast<int>(code), std::system_category()}; }

}  // namespace ambrelin::platform::windows
