#include "shell/app.h"

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "shell/router.h"
#include "shell/win32/main_window.h"
#include "shell/win32/text.h"

namespace ambrelin::shell {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kLoopClass = L"com.veltrasko.ambrelin-loop";

using Task = std::function<void()>;

// A task that throws has no one to report to: as on any other event loop, the process ends.
void run_task(Task& task) noexcept { task(); }

// The main thread's event loop: its message queue. Other threads reach it through a message-only
// window of the main thread, whose messages only the main thread dispatches.
class MessageLoop final : public EventLoop {
 public:
  // A loop that breaks says why on `console`, which outlives it.
  static std::expected<std::shared_ptr<MessageLoop>, std::string> create(Console& console) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kLoopClass;
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return std::unexpected("cannot register the event loop's window class: " + last_error_text());
    const HWND window = ::CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) return std::unexpected("cannot create the event loop's window: " + last_error_text());
    return std::shared_ptr<MessageLoop>(new MessageLoop(window, console));
  }

  ~MessageLoop() override { ::DestroyWindow(window_); }

  void exit(int code) override {
    if (exit_.decide(code)) post([] { ::PostQuitMessage(0); });
  }

  void post(Task task) override {
    auto owned = std::make_unique<Task>(std::move(task));
    if (::PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
  }

  int code() const { return exit_.get(); }

  // Dispatches the main thread's messages until the loop is told to end (WM_QUIT). Getting a
  // message fails only on a broken invariant: the loop ends as a failed start-up would.
  void serve() {
    MSG message;
    for (;;) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) return;
      if (got == -1) {
        console_.err("The event loop failed to get a message: " + last_error_text());
        exit_.overrule(101);
        return;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

 private:
  MessageLoop(HWND window, Console& console) : window_(window), console_(console) {}

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRunTask) return ::DefWindowProcW(window, message, wparam, lparam);
    std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
    run_task(*task);
    return 0;
  }

  HWND window_;
  Console& console_;
  ExitCode exit_;
};

}  // namespace

struct Application::Impl {
  Impl(AppContext context, AppHandle app, SetupHook hook, std::shared_ptr<MessageLoop> loop)
      : context(std::move(context)), app(std::move(app)), hook(std::move(hook)), loop(std::move(loop)) {}

  AppContext context;
  AppHandle app;
  SetupHook hook;
  std::shared_ptr<MessageLoop> loop;
  std::optional<int> ended;  // a plug-in's set-up ended the process
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  // The page's calls would reach the plug-ins and the program's commands through it; this shell
  // has no web view to make them, so it holds the plug-ins and answers none.
  std::unique_ptr<Router> router;

  void start() {
    start_application(app, context, hook, *runtime,
                      [this](const WindowOptions& options,
                             std::function<void()> closed) -> std::expected<std::shared_ptr<Window>, std::string> {
                        return MainWindow::create(options, std::move(closed));
                      });
  }
};

std::expected<Application, std::string> Application::build(Builder builder, AppContext context) {
  auto loop = MessageLoop::create(builder.app().console());
  if (!loop) return std::unexpected(loop.error());
  auto impl = std::make_unique<Impl>(std::move(context), builder.app(), std::move(builder.setup_hook()), *loop);
  impl->runtime->loop = impl->loop;
  auto ended = set_up_application(impl->app, impl->runtime, builder);
  if (!ended) return std::unexpected(ended.error());
  impl->ended = *ended;
  if (impl->ended) return Application(std::move(impl));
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
  impl_->loop->post([impl = impl_.get()] { impl->start(); });
  impl_->loop->serve();
  impl_->runtime->windows.clear();
  return impl_->loop->code();
}

std::string run(Builder builder, AppContext context) {
  auto app = Application::build(std::move(builder), std::move(context));
  if (!app) return app.error();
  const int code = app->run();
  // The bridge threads may still be serving: end without destroying what they use.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ambrelin::shell
