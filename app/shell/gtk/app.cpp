/*
 * Runs the application on GTK. build sets up the plug-ins and, unless one ended the process, opens
 * the display and makes the router. run then queues a high-priority idle callback that makes the
 * web context and the windows once gtk_main is running, and it returns the code MainLoop recorded.
 * MainLoop posts tasks as idle callbacks on the default main context. Each task is guarded, so a
 * throw is logged instead of unwinding through GTK, and only the first decided exit quits
 * gtk_main.
 */
#include "shell/app.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/console.h"
#include "shell/gtk/callback_guard.h"
#include "shell/router.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/web_window.h"

namespace ambrelin::shell {
namespace {

// The main thread's event loop: GTK's, on the default main context.
class MainLoop final : public EventLoop {
 public:
  explicit MainLoop(Console& console) : console_(console) {}

  void exit(int code) override {
    // The quit is queued as a task instead of called directly, so exit may be called from any
    // thread while gtk_main_quit itself runs on the main thread.
    if (exit_.decide(code)) post([] { gtk_main_quit(); });
  }

  void post(std::function<void()> task) override {
    using Posted = std::pair<Console*, std::function<void()>>;
    // Each task gets its own heap pair of console and task, which the destroy notifier deletes
    // once GLib removes the source.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // A task changes nothing that others rely on before it is done: after its failure the
          // program goes on.
          auto& [console, task] = *static_cast<Posted*>(data);
          guard_callback(*console, "A task on the main thread", task);
          // Removing the source makes each posted task run once.
          return G_SOURCE_REMOVE;
        },
        new Posted(&console_, std::move(task)), [](gpointer data) { delete static_cast<Posted*>(data); });
  }

  int code() const { return exit_.get(); }

 private:
  Console& console_;
  ExitCode exit_;
};

}  // namespace

struct Application::Impl {
  Impl(AppContext context, AppHandle app, SetupHook hook)
      : context(std::move(context)), app(std::move(app)), hook(std::move(hook)) {}

  AppContext context;
  AppHandle app;
  SetupHook hook;
  std::optional<int> ended;  // a plug-in's set-up ended the process
  // The loop is declared after app, so app.console() is already valid when the loop is made.
  std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>(app.console());
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::unique_ptr<Router> router;
  std::unique_ptr<WebContext> web;

  void start() {
    // The web profile lives in a folder named by the configured identifier under the user's data
    // directory.
    const auto profile = std::filesystem::path(g_get_user_data_dir()) / context.config.identifier;
    web = std::make_unique<WebContext>(*context.assets, app.console(), profile);
    start_application(app, context, hook, *runtime,
                      [this](const WindowOptions& options,
                             std::function<void()> closed) -> std::expected<std::shared_ptr<Window>, std::string> {
                        // router is set here because start is only queued when build went past the
                        // plug-in end check and made it.
                        return WebWindow::create(options, *web, *router, std::move(closed));
                      });
  }
};

std::expected<Application, std::string> Application::build(Builder builder, AppContext context) {
  auto impl = std::make_unique<Impl>(std::move(context), builder.app(), std::move(builder.setup_hook()));
  // The runtime gets the loop before any plug-in is set up, so it already carries the loop when it
  // is handed to the handle.
  impl->runtime->loop = impl->loop;
  auto ended = set_up_application(impl->app, impl->runtime, builder);
  if (!ended) return std::unexpected(ended.error());
  impl->ended = *ended;
  // A plug-in's end code skips GTK entirely: no display is opened, and run returns the code at
  // once.
  if (impl->ended) return Application(std::move(impl));
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open a display for the window");
  impl->router = make_router(impl->app, builder, impl->context);
  return Application(std::move(impl));
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

AppHandle& Application::handle() { return impl_->app; }

int Application::run() {
  if (impl_->ended) return *impl_->ended;
  // High priority lets the start run ahead of default-priority idle tasks once gtk_main begins.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto& impl = *static_cast<Impl*>(data);
        // A start that threw part-way has left windows without their set-up: the program ends.
        if (guard_callback(impl.app.console(), "Starting the application", [&] { impl.start(); })) impl.loop->exit(101);
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  gtk_main();
  // Windows are released after the loop returns, while GTK is still initialised.
  impl_->runtime->windows.clear();
  return impl_->loop->code();
}

std::string run(Builder builder, AppContext context) {
  auto app = Application::build(std::move(builder), std::move(context));
  if (!app) return app.error();
  // end_process ends the process, so nothing is returned after a successful build.
  end_process(app->run());
}

}  // namespace ambrelin::shell
