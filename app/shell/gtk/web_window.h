#pragma once
// A window of the shell: a GTK window holding one web view that shows the page from the asset
// protocol, with the script bridge placed in it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/router.h"
#include "shell/runtime.h"
#include "shell/window_options.h"
#include "shell/gtk/web_context.h"

namespace ambrelin::shell {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // `closed` runs once the window is gone, on the main thread.
  static std::shared_ptr<WebWindow> create(const WindowOptions& options, const WebContext& context, Router& router,
                                           std::function<void()> closed);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  void close() override;

  // The toolkit's objects, for the shell's own tests; null once the window is gone.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  struct Callbacks;

 private:
  WebWindow(std::string label, Router& router, std::function<void()> closed);

  std::string label_;
  Router& router_;
  std::function<void()> closed_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace ambrelin::shell
