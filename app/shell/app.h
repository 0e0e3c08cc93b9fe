#pragma once
// Builds the application from the builder and the application context, and runs its event loop
// on the calling thread (which becomes the main thread).
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_context.h"
#include "shell/builder.h"
#include "shell/router.h"
#include "shell/runtime.h"
#include "shell/window_options.h"

namespace ambrelin::shell {

class Application {
 public:
  // Sets up the plug-ins in the order they were added, then connects to the display. An error
  // text when a plug-in fails or there is no display to show a window on.
  [[nodiscard]] static std::expected<Application, std::string> build(Builder builder, AppContext context);

  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  // Runs the event loop: creates the windows, runs the set-up hook, then serves until the
  // application exits. Gives the exit code: 0 when the last window closed, 101 when the set-up
  // hook failed, the code a plug-in's set-up ended the process with (then no window is made).
  int run();

  AppHandle& handle();

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The steps of building that every system's shell takes alike. First the runtime is managed under
// the handle and the plug-ins are set up in the order they were added: the first error, or the
// code a plug-in's set-up ended the process with (the later plug-ins are then not set up).
[[nodiscard]] std::expected<std::optional<int>, std::string> set_up_application(AppHandle& app,
                                                                                std::shared_ptr<Runtime> runtime,
                                                                                Builder& builder);
// Then, once windows can be shown, the router of the page's calls, from the rest of the builder.
std::unique_ptr<Router> make_router(const AppHandle& app, Builder& builder, const AppContext& context);

// The code an event loop ends with: the first exit decides it, a later one changes nothing.
class ExitCode {
 public:
  // True for the first exit only, which the loop then carries out; any thread may call it.
  [[nodiscard]] bool decide(int code);
  // A loop that broke ends with this code, whatever was decided before.
  void overrule(int code);
  // 0 while no exit was decided.
  [[nodiscard]] int get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<int> code_;  // guarded by mutex_
};

// A system's window made from its record; `closed` runs on the main thread once the user has
// closed it.
using MakeWindow = std::function<std::expected<std::shared_ptr<Window>, std::string>(const WindowOptions& options,
                                                                                     std::function<void()> closed)>;

// What every system's shell does when its event loop starts: the windows that the configuration
// asks for, kept in the runtime, the last one closed ending the loop with 0; then the set-up hook.
// A window that cannot be made or a failed hook says why on the console and ends the loop with 101.
void start_application(AppHandle& app, const AppContext& context, const SetupHook& hook, Runtime& runtime,
                       const MakeWindow& make_window);

// Builds and runs the application, then ends the process with the exit code. Returns only when
// building fails, with the error text.
[[nodiscard]] std::string run(Builder builder, AppContext context);

}  // namespace ambrelin::shell
