#include "shell/app.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <mutex>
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
  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      if (code_) return;  // the first exit decides
      code_ = code;
    }
    post([] { gtk_main_quit(); });
  }

  void post(std::function<void()> task) override {
    using Task = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // A task changes nothing that others rely on before it is done: after its failure the
          // program goes on.
          guard_callback("A task on the main thread", *static_cast<Task*>(data));
          return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  }

  int code() const {
    std::lock_guard lock(mutex_);
    return code_.value_or(0);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<int> code_;
};

}  // namespace

struct Application::Impl {
  Impl(AppContext context, AppHandle app, SetupHook hook)
      : context(std::move(context)), app(std::move(app)), hook(std::move(hook)) {}

  AppContext context;
  AppHandle app;
  SetupHook hook;
  std::optional<int> ended;  // a plug-in's set-up ended the process
  std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>();
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::unique_ptr<Router> router;
  std::unique_ptr<WebContext> web;
  std::vector<std::shared_ptr<WebWindow>> windows;
  std::size_t open_windows = 0;

  // When the event loop starts: the windows first, then the set-up hook.
  void start() {
    const auto profile = std::filesystem::path(g_get_user_data_dir()) / context.config.identifier;
    web = std::make_unique<WebContext>(*context.assets, profile);
    for (const auto& record : context.config.windows) {
      if (!record.create) continue;
      auto window = WebWindow::create(window_options(record, context.default_window_icon), *web, *router, [this] {
        if (--open_windows == 0) loop->exit(0);
      });
      ++open_windows;
      runtime->windows.insert_or_assign(window->label(), window);
      windows.push_back(std::move(window));
    }
    if (!hook) return;
    if (auto done = hook(app); !done) {
      console_err("Failed to setup app: error encountered during setup hook: " + done.error());
      loop->exit(101);
    }
  }
};

std::expected<Application, std::string> Application::build(Builder builder, AppContext context) {
  auto impl = std::make_unique<Impl>(std::move(context), builder.app(), std::move(builder.setup_hook()));
  impl->runtime->loop = impl->loop;
  auto ended = set_up_application(impl->app, impl->runtime, builder);
  if (!ended) return std::unexpected(ended.error());
  impl->ended = *ended;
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
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto& impl = *static_cast<Impl*>(data);
        // Half a start is no state to run on.
        if (guard_callback("Starting the application", [&] { impl.start(); })) impl.loop->exit(101);
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  gtk_main();
  impl_->windows.clear();
  return impl_->loop->code();
}

std::string run(Builder builder, AppContext context) {
  auto app = Application::build(std::move(builder), std::move(context));
  if (!app) return app.error();
  end_process(app->run());
}

}  // namespace ambrelin::shell
