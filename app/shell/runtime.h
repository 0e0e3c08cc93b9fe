#pragma once
// What the running shell offers through the application handle: its event loop and its windows.
// Plain interfaces, so that code outside the shell needs no GUI header.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.h"

namespace ambrelin::shell {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Ends the event loop; the process then ends with this code.
  virtual void exit(int code) = 0;
  // Runs the task on the main thread, soon; may be called from any thread.
  virtual void post(std::function<void()> task) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Closes the window as its close button does; the last window closed ends the application.
  virtual void close() = 0;
};

// The shell's own managed state. The shell fills it on the main thread, before the set-up hook
// runs and so before any other thread holds a clone of the handle.
struct Runtime {
  std::shared_ptr<EventLoop> loop;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
};

// The event loop once the application is built; nullptr before (and in tests).
inline EventLoop* event_loop(const AppHandle& app) {
  auto* runtime = app.try_state<Runtime>();
  return runtime ? runtime->loop.get() : nullptr;
}

// A window by its label, once the shell has created it; nullptr otherwise.
inline Window* window(const AppHandle& app, std::string_view label) {
  auto* runtime = app.try_state<Runtime>();
  if (!runtime) return nullptr;
  auto it = runtime->windows.find(label);
  return it == runtime->windows.end() ? nullptr : it->second.get();
}

}  // namespace ambrelin::shell
