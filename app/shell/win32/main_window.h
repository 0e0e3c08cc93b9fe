#pragma once
// A window of the shell on Win32: a top-level window made from a window record. The web view that
// would show the page inside it is not part of this shell.
#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/runtime.h"
#include "shell/window_options.h"

namespace ambrelin::shell {

class MainWindow final : public Window {
 public:
  // `closed` runs once the window is gone, on the main thread. An error text when the system
  // refuses the window.
  [[nodiscard]] static std::expected<std::shared_ptr<MainWindow>, std::string> create(const WindowOptions& options,
                                                                                      std::function<void()> closed);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const std::string& label() const override { return label_; }
  void close() override;

  // The system's window, for the shell's own tests; null once the window is gone.
  HWND handle() const { return window_; }

  struct Procedure;

 private:
  MainWindow(const WindowOptions& options, std::function<void()> closed);

  std::string label_;
  std::function<void()> closed_;
  DWORD style_ = 0, ex_style_ = 0;
  struct Logical {
    double width = 0, height = 0;
  };
  Logical min_size_, max_size_;         // inner sizes in logical pixels; 0 for no limit
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;  // of the monitor the window is on
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
};

}  // namespace ambrelin::shell
