#pragma once
// A window of the shell on Win32: a top-level window made from a window record. The web view that
// would show the page inside it is not part of this shell.
#include <windows.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/runtime.h"

namespace ambrelin::shell {

// What the Win32 window takes of a window record. Sizes are of the inner (client) area, in
// logical pixels.
struct WindowOptions {
  std::string label;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool center = false;
  // RGBA rows, top to bottom; empty for none.
  struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
  } icon;
};

class MainWindow final : public Window {
 public:
  // `closed` runs once the window is gone, on the main thread. An error text when the system
  // refuses the window.
  static std::expected<std::shared_ptr<MainWindow>, std::string> create(const WindowOptions& options,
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
  SIZE min_size_{}, max_size_{};  // inner sizes; 0 for no limit
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
};

}  // namespace ambrelin::shell
