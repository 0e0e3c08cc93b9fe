// The Win32 shell on Wine's real window system: the window "main" from its record, the message
// loop's tasks from other threads, and how the loop ends.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/win32/main_window.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin::shell {
namespace {

// Ends a run that went wrong instead of hanging the suite.
void stop_after_a_minute(const AppHandle& app) {
  // The thread holds its own pointer to the loop, fetched here on the main thread. After a minute,
  // exit(99) makes run() return 99, which no test expects, so a hung run fails instead of blocking
  // the suite.
  std::thread([loop = event_loop(app)] {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    loop->exit(99);
  }).detach();
}

Application built(Builder builder) {
  auto app = Application::build(std::move(builder), build_app_context(embedded_asset_table()));
  // A failed build throws with the builder's text, so the test stops with that reason instead of
  // running without an application.
  if (!app) throw std::runtime_error(app.error());
  // The timer starts before run() is ever called, so it also covers a run that never gets its
  // window up.
  stop_after_a_minute(app->handle());
  return std::move(*app);
}

// What the setup hook reads while the window still exists; the test body checks it only after
// run() has returned.
struct Seen {
  std::wstring title;
  RECT inner{}, outer{};
  LONG style = 0;
  bool icon = false;
  MINMAXINFO limits{};
};

// The hook inspects the real window "main", then closes it; the test expects run() to return 0
// once it is gone.
TEST(Win32Shell, MakesTheWindowMainFromItsRecordAndClosingItEndsWithZero) {
  Seen seen;
  Builder builder(std::make_shared<testing::RecordingDesktop>(), std::make_shared<testing::RecordingConsole>());
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    // The cast proves the shell made a Win32 MainWindow. When it fails, the hook returns an error,
    // and the last test shows run() then returns 101.
    auto* main = dynamic_cast<MainWindow*>(window(app, "main"));
    if (!main) return std::unexpected("no window main");
    const HWND handle = main->handle();
    // GetWindowTextW cuts a longer title to fit 64 wide characters, terminator included.
    wchar_t title[64] = {};
    ::GetWindowTextW(handle, title, 64);
    seen.title = title;
    ::GetClientRect(handle, &seen.inner);
    ::GetWindowRect(handle, &seen.outer);
    seen.style = ::GetWindowLongW(handle, GWL_STYLE);
    // With ICON_BIG, WM_GETICON returns the large icon's handle, which is non-zero only when an
    // icon was set.
    seen.icon = ::SendMessageW(handle, WM_GETICON, ICON_BIG, 0) != 0;
    ::SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&seen.limits));
    main->close();
    return {};
  });
  auto app = built(std::move(builder));
  EXPECT_EQ(app.run(), 0);

  EXPECT_EQ(seen.title, L"Veltrasko Ambrelin");
  EXPECT_EQ(seen.inner.right - seen.inner.left, 440);
  EXPECT_EQ(seen.inner.bottom - seen.inner.top, 620);
  EXPECT_TRUE(seen.style & WS_VISIBLE);
  EXPECT_TRUE(seen.style & WS_THICKFRAME) << "resizable";
  EXPECT_FALSE(seen.style & WS_MAXIMIZEBOX) << "not maximizable";
  EXPECT_TRUE(seen.icon);
  // The minimum is of the inner size, 340 x 460: the frame comes on top of it.
  const LONG frame_x = (seen.outer.right - seen.outer.left) - 440, frame_y = (seen.outer.bottom - seen.outer.top) - 620;
  EXPECT_EQ(seen.limits.ptMinTrackSize.x, 340 + frame_x);
  EXPECT_EQ(seen.limits.ptMinTrackSize.y, 460 + frame_y);
}

// The window is made without an Application, so no message loop runs while it is checked.
TEST(Win32Shell, CentresAWindowInTheWorkAreaWhenItsRecordAsksForIt) {
  bool closed = false;
  WindowOptions options;
  options.label = "c";
  options.width = 300;
  options.height = 200;
  options.center = true;
  auto window = MainWindow::create(options, [&] { closed = true; });
  ASSERT_TRUE(window) << window.error();
  RECT outer{}, area{};
  ::GetWindowRect((*window)->handle(), &outer);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // The check allows 1 pixel because an odd leftover splits unevenly. For example, a work area
  // 1024 wide and a window 317 wide leave margins of 353 and 354.
  EXPECT_NEAR(outer.left - area.left, area.right - outer.right, 1);
  EXPECT_NEAR(outer.top - area.top, area.bottom - outer.bottom, 1);
  (*window)->close();
  // The callback must already have run inside close(), since no loop turns before this check.
  EXPECT_TRUE(closed);
  EXPECT_EQ((*window)->handle(), nullptr);
}

// 144 dpi is 1.5 times the default 96. WM_DPICHANGED carries the new dpi in both words of wParam
// and the suggested outer rectangle in lParam.
TEST(Win32Shell, FollowsTheScaleOfTheMonitorItIsMovedTo) {
  WindowOptions options;
  options.label = "d";
  options.width = 440;
  options.height = 620;
  options.min_width = 340;
  options.min_height = 460;
  auto window = MainWindow::create(options, [] {});
  ASSERT_TRUE(window) << window.error();
  const HWND handle = (*window)->handle();
  RECT suggested{10, 20, 10 + 660, 20 + 930};
  ::SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT outer{};
  ::GetWindowRect(handle, &outer);
  // The window takes the suggested rectangle exactly as given, position and size alike.
  EXPECT_EQ(outer.left, 10);
  EXPECT_EQ(outer.top, 20);
  EXPECT_EQ(outer.right - outer.left, 660);
  EXPECT_EQ(outer.bottom - outer.top, 930);
  // The smallest inner size is 340 x 460 at the new scale, half as large again.
  MINMAXINFO limits{};
  ::SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // 510 x 690 is 340 x 460 times 1.5. AdjustWindowRectExForDpi adds the frame at 144 dpi for the
  // window's own styles, with no menu.
  RECT frame{0, 0, 510, 690};
  ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongW(handle, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongW(handle, GWL_EXSTYLE)), 144);
  EXPECT_EQ(limits.ptMinTrackSize.x, frame.right - frame.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, frame.bottom - frame.top);
  (*window)->close();
}

// The 100 tasks are posted before exit(7), and the test expects every one to have run, in posting
// order, before run() returns.
TEST(Win32Shell, RunsTasksFromOtherThreadsOnTheMainThreadInOrder) {
  const DWORD main_thread = ::GetCurrentThreadId();
  std::vector<int> order;
  bool all_on_main = true;
  Builder builder(std::make_shared<testing::RecordingDesktop>(), std::make_shared<testing::RecordingConsole>());
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    // The thread holds references to this test's locals; they stay alive because run() in the test
    // body does not return before exit.
    std::thread([&, loop = event_loop(app)] {
      for (int i = 0; i < 100; ++i)
        loop->post([&, i] {
          all_on_main = all_on_main && ::GetCurrentThreadId() == main_thread;
          order.push_back(i);
        });
      loop->exit(7);
      loop->exit(8);  // the first exit decides
    }).detach();
    return {};
  });
  auto app = built(std::move(builder));
  EXPECT_EQ(app.run(), 7);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
}

// A plug-in that logs its set-up and may end the process there.
class Recorder final : public Plugin {
 public:
  // The plug-in keeps a reference to the caller's log, so the log must outlive it. `end` becomes
  // PluginSetup.end_process.
  Recorder(std::vector<std::string>& log, std::optional<int> end) : log_(log), end_(end) {}
  std::string_view name() const override { return "recorder"; }
  std::expected<PluginSetup, std::string> setup(AppHandle& app) override {
    // Because it checks for the window at this point, the log shows whether plug-in set-up comes
    // before or after the window is made.
    log_.push_back(window(app, "main") ? "plug-in after the window" : "plug-in before the window");
    return PluginSetup{.end_process = end_};
  }

 private:
  std::vector<std::string>& log_;
  std::optional<int> end_;
};

TEST(Win32Shell, APluginThatEndsTheProcessLeavesNoWindowAndNoHook) {
  std::vector<std::string> log;
  Builder builder(std::make_shared<testing::RecordingDesktop>(), std::make_shared<testing::RecordingConsole>());
  // The 0 converts to an optional that holds 0, not to an empty one, so this plug-in asks to end
  // the process with code 0.
  builder.plugin(std::make_unique<Recorder>(log, 0)).setup([&](AppHandle&) -> std::expected<void, std::string> {
    log.push_back("hook");
    return {};
  });
  auto app = Application::build(std::move(builder), build_app_context(embedded_asset_table()));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->run(), 0);
  // The single entry shows that the hook never ran and that the plug-in's set-up came before any
  // window.
  EXPECT_EQ(log, std::vector<std::string>{"plug-in before the window"});
  EXPECT_EQ(window(app->handle(), "main"), nullptr);
}

TEST(Win32Shell, AFailedHookEndsTheStartWith101) {
  testing::RecordingConsole console;
  // The console lives in the test's frame, so its lines can still be read after run().
  Builder builder(std::make_shared<testing::RecordingDesktop>(), testing::borrow(console));
  builder.setup([](AppHandle&) -> std::expected<void, std::string> { return std::unexpected("no registry"); });
  auto app = built(std::move(builder));
  EXPECT_EQ(app.run(), 101);
  EXPECT_THAT(console.err_lines(),
              ::testing::ElementsAre("Failed to setup app: error encountered during setup hook: no registry"));
}

}  // namespace
}  // namespace ambrelin::shell
