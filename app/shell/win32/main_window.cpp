/*
 * Creates one top-level Win32 window from WindowOptions, with sizes given in logical pixels and
 * scaled to the monitor's dots per inch. create registers the class, builds the MainWindow and
 * passes it as the creation parameter. The window procedure attaches it on WM_NCCREATE through
 * GWLP_USERDATA and then reads its style, DPI and size limits to answer later messages. After
 * creation the size is corrected for the monitor the window landed on, then the icon is set and
 * the window shown. On WM_NCDESTROY the object is detached and the closed callback runs once; the
 * destructor clears that callback before destroying a still-live window.
 */
#include "shell/win32/main_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/win32/text.h"

namespace ambrelin::shell {
namespace {

// Registered once per process: a later create gets ERROR_CLASS_ALREADY_EXISTS, which is accepted.
constexpr const wchar_t* kWindowClass = L"com.veltrasko.ambrelin-window";

// Logical pixels at a monitor's dots per inch; 96 is the scale of 1.
LONG pixels(double logical, UINT dpi) {
  // Example: 800 logical pixels at 144 dpi give 800 * 144 / 96 = 1200. Negative sizes clamp to 0.
  return static_cast<LONG>(std::lround(std::max(0.0, logical) * dpi / USER_DEFAULT_SCREEN_DPI));
}

DWORD window_style(const WindowOptions& options) {
  // Without decorations the window is a popup that keeps its system menu and minimize box.
  DWORD style = options.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  // A window that cannot be resized also cannot be maximized. A non-maximizable window keeps its
  // resizing frame.
  if (!options.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!options.maximizable) style &= ~WS_MAXIMIZEBOX;
  return style;
}

// The outer size of a window whose inner area has this logical size, at these dots per inch.
SIZE outer_size(double width, double height, DWORD style, DWORD ex_style, UINT dpi) {
  // AdjustWindowRectExForDpi grows the inner rectangle by the frame and caption at that DPI; FALSE
  // means the window has no menu bar.
  RECT frame{0, 0, pixels(width, dpi), pixels(height, dpi)};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// A 32-bit icon with its alpha channel; the mask is unused where alpha is given.
HICON make_icon(const WindowOptions::Icon& icon) {
  // Refuses a zero width or a buffer that is not exactly width * height * 4 bytes; for example 16
  // x 16 needs 1024 bytes.
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  // With these masks each 32-bit pixel is stored as blue, green, red, alpha bytes in memory.
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const HDC screen = ::GetDC(nullptr);
  const HBITMAP color =
      ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Swaps red and blue from the RGBA input. Example: input bytes 10, 20, 30, 255 are stored as 30,
  // 20, 10, 255.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  const HBITMAP mask = ::CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
  // made.
  const HICON made = mask ? ::CreateIconIndirect(&info) : nullptr;
  if (mask) ::DeleteObject(mask);
  ::DeleteObject(color);
  return made;
}

}  // namespace

struct MainWindow::Procedure {
  static LRESULT CALLBACK call(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the MainWindow passed to CreateWindowExW; from then on every message
    // finds it in GWLP_USERDATA.
    if (message == WM_NCCREATE) {
      auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window_ = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that arrive before WM_NCCREATE, or after WM_NCDESTROY clears the pointer, get
    // default handling.
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const auto& min = self->min_size_;
        const auto& max = self->max_size_;
        // A limit of 0 means none on that axis, so only the axes that were set override the
        // system's tracking size.
        if (min.width || min.height) {
          const SIZE outer = outer_size(min.width, min.height, self->style_, self->ex_style_, self->dpi_);
          if (min.width) limits->ptMinTrackSize.x = outer.cx;
          if (min.height) limits->ptMinTrackSize.y = outer.cy;
        }
        if (max.width || max.height) {
          const SIZE outer = outer_size(max.width, max.height, self->style_, self->ex_style_, self->dpi_);
          if (max.width) limits->ptMaxTrackSize.x = outer.cx;
          if (max.height) limits->ptMaxTrackSize.y = outer.cy;
        }
        return 0;
      }
      case WM_DPICHANGED: {
        // Moved to a monitor of another scale: the system suggests the place and size there.
        self->dpi_ = HIWORD(wparam);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_NCDESTROY: {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        if (auto closed = std::exchange(self->closed_, nullptr)) closed();
        return ::DefWindowProcW(window, message, wparam, lparam);
      }
      default: return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }
};

// An unset minimum or maximum becomes 0, which the window procedure treats as no limit.
MainWindow::MainWindow(const WindowOptions& options, std::function<void()> closed)
    : label_(options.label),
      closed_(std::move(closed)),
      style_(window_style(options)),
      ex_style_(options.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW),
      min_size_{options.min_width.value_or(0), options.min_height.value_or(0)},
      max_size_{options.max_width.value_or(0), options.max_height.value_or(0)} {}

MainWindow::~MainWindow() {
  if (window_) {
    // Cleared first, so WM_NCDESTROY during destruction does not call back into an owner that may
    // be tearing down.
    closed_ = nullptr;
    ::DestroyWindow(window_);
  }
  if (icon_) ::DestroyIcon(icon_);
}

std::expected<std::shared_ptr<MainWindow>, std::string> MainWindow::create(const WindowOptions& options,
                                                                           std::function<void()> closed) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Procedure::call;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected("cannot register the window class: " + last_error_text());

  // Its address is the creation parameter. If CreateWindowExW fails, returning drops the object.
  std::shared_ptr<MainWindow> self(new MainWindow(options, std::move(closed)));
  // Sized for the system's scale first, then for the monitor's the window landed on.
  self->dpi_ = ::GetDpiForSystem();
  SIZE outer = outer_size(options.width, options.height, self->style_, self->ex_style_, self->dpi_);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (options.center) {
    RECT area{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Centered in the work area. Example: a 1920-wide area and a 1000-wide window give x = left +
    // 460. When the window is larger than the area, the clamp to 0 keeps its top-left corner at
    // the work area's corner.
    x = area.left + std::max(0L, (area.right - area.left - outer.cx) / 2);
    y = area.top + std::max(0L, (area.bottom - area.top - outer.cy) / 2);
  }
  if (!::CreateWindowExW(self->ex_style_, kWindowClass, widen(options.title).c_str(), self->style_, x, y, outer.cx,
                         outer.cy, nullptr, nullptr, instance, self.get()))
    return std::unexpected("cannot create the window \"" + options.label + "\": " + last_error_text());
  // GetDpiForWindow gives 0 on failure. The window is resized only when the DPI really differs,
  // and its position is kept.
  if (const UINT dpi = ::GetDpiForWindow(self->window_); dpi && dpi != self->dpi_) {
    self->dpi_ = dpi;
    outer = outer_size(options.width, options.height, self->style_, self->ex_style_, dpi);
    ::SetWindowPos(self->window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  self->icon_ = make_icon(options.icon);
  // An invalid icon leaves make_icon with nullptr, and the window then gets no icon from here.
  if (self->icon_) {
    ::SendMessageW(self->window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self->icon_));
    ::SendMessageW(self->window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->icon_));
  }
  // Without focus the window appears without being activated.
  if (options.visible) ::ShowWindow(self->window_, options.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  return self;
}

void MainWindow::close() {
  // DefWindowProcW handles WM_CLOSE by destroying the window, which leads to WM_NCDESTROY and the
  // closed callback.
  if (window_) ::SendMessageW(window_, WM_CLOSE, 0, 0);
}

}  // namespace ambrelin::shell
