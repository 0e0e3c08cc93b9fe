#pragma once
// What the running shell offers through the application handle: its event loop and its windows.
// Plain interfaces, so that code outside the shell needs no GUI header.
#include <functional>
#include <string>

namespace ambrelin::shell {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Ends the event loop; the process then ends with this code.
  virtual void exit(int code) = 0;
  // Runs the task on the main thread, soon; may be called from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Calls `on_readable` on the main thread whenever the descriptor can be read, for the life
  // of the loop.
  virtual void watch_readable(int fd, std::function<void()> on_readable) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Closes the window as its close button does; the last window closed ends the application.
  virtual void close() = 0;
};

}  // namespace ambrelin::shell
