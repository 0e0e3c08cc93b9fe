/*
 * Holds the building and starting steps that each system's shell shares. set_up_application hands
 * the runtime to the handle and runs the plug-in set-ups in order. make_router then passes the
 * plug-ins and the command handler on to the router. start_application makes the configured
 * windows and runs the set-up hook. ExitCode keeps the first decided code under a mutex, so exits
 * from any thread agree on it.
 */
#include "shell/app.h"

namespace ambrelin::shell {

std::expected<std::optional<int>, std::string> set_up_application(AppHandle& app, std::shared_ptr<Runtime> runtime,
                                                                  Builder& builder) {
  if (!app.manage(std::move(runtime))) return std::unexpected("the application was built twice");
  for (auto& plugin : builder.plugins()) {
    auto setup = plugin->setup(app);
    if (!setup) return std::unexpected(std::string(plugin->name()) + " plug-in: " + setup.error());
    // A plug-in that ends the process returns its code here instead of nullopt, and later plug-ins
    // are never set up.
    if (setup->end_process) return setup->end_process;
  }
  return std::nullopt;
}

bool ExitCode::decide(int code) {
  std::lock_guard lock(mutex_);
  if (code_) return false;
  code_ = code;
  return true;
}

void ExitCode::overrule(int code) {
  std::lock_guard lock(mutex_);
  code_ = code;
}

int ExitCode::get() const {
  std::lock_guard lock(mutex_);
  return code_.value_or(0);
}

void start_application(AppHandle& app, const AppContext& context, const SetupHook& hook, Runtime& runtime,
                       const MakeWindow& make_window) {
  // Only the main thread opens and closes windows, so the count needs no lock.
  auto open = std::make_shared<std::size_t>(0);
  for (const auto& record : context.config.windows) {
    if (!record.create) continue;
    // Every close callback shares this counter. For example, two windows raise it to 2; the first
    // close brings it to 1, and the second brings it to 0 and exits the loop with 0.
    auto window = make_window(window_options(record, context.default_window_icon), [open, loop = runtime.loop] {
      if (--*open == 0) loop->exit(0);
    });
    if (!window) {
      app.console().err(window.error());
      // Windows already made stay in the runtime, and the hook does not run.
      runtime.loop->exit(101);
      return;
    }
    ++*open;
    runtime.windows.insert_or_assign((*window)->label(), std::move(*window));
  }
  if (!hook) return;
  if (auto done = hook(app); !done) {
    app.console().err("Failed to setup app: error encountered during setup hook: " + done.error());
    runtime.loop->exit(101);
  }
}

std::unique_ptr<Router> make_router(const AppHandle& app, Builder& builder, const AppContext& context) {
  // The plug-ins and handler are passed as rvalues, so the builder's copies are not to be relied
  // on afterwards; set_up_application must already have used the plug-ins.
  return std::make_unique<Router>(app, std::move(builder.plugins()), std::move(builder.handler()),
                                  context.permissions.resolved);
}

}  // namespace ambrelin::shell
