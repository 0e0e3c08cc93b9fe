// The shell in a real window: the program's own assembly, the real application context and the
// page in WebKitGTK, on the display that xvfb-run gives the test.
#include <gtk/gtk.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/chunk_store.h"
#include "core/email.h"
#include "core/print.h"
#include "program/commands.h"
#include "core/console.h"
#include "shell/app.h"
#include "shell/opener_plugin.h"
#include "shell/shell_plugin.h"
#include "shell/gtk/web_window.h"
#include "shell/runtime.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin::shell {
namespace {

// A fresh HOME for the whole program: the web engine takes its profile folder from it once.
class FreshHome : public ::testing::Environment {
 public:
  // Runs once before any test. The XDG variables are cleared so the engine's data and cache
  // folders fall under HOME, which the page test checks for the data folder.
  void SetUp() override {
    home = testing::make_temp_folder();
    ASSERT_FALSE(home.empty());
    testing::set_env("HOME", home.string());
    testing::unset_env("XDG_DATA_HOME");
    testing::unset_env("XDG_CACHE_HOME");
  }
  // Removes the folder along with whatever the web engine left in it.
  void TearDown() override { std::filesystem::remove_all(home); }
  static inline std::filesystem::path home;
};
// gtest owns the environment; the pointer exists only so the registration runs during static
// initialisation.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new FreshHome);

// Assembles what the program itself runs: the shell and opener plug-ins, the three state objects
// the commands use, and handle_native_command as the invoke handler. Tests may set another handler
// afterwards.
Builder program_builder(std::shared_ptr<Desktop> desktop,
                        std::shared_ptr<Console> console = std::make_shared<testing::RecordingConsole>()) {
  Builder builder(std::move(desktop), std::move(console));
  builder.plugin(std::make_unique<ShellPlugin>())
      .plugin(std::make_unique<OpenerPlugin>())
      .manage(std::make_shared<ChunkStore>())
      .manage(std::make_shared<PrintJobCounter>())
      .manage(std::make_shared<DraftOffice>())
      .invoke_handler(handle_native_command);
  return builder;
}

// Throws instead of returning null, so a setup hook fails loudly when there is no main window.
WebWindow& main_window(const AppHandle& app) {
  auto* window = dynamic_cast<WebWindow*>(shell::window(app, "main"));
  if (!window) throw std::logic_error("no window \"main\"");
  return *window;
}

// Every wait of these tests ends: the event loop is stopped with 124 after a minute.
void stop_after_a_minute(AppHandle& app) {
  // The timer gets the event loop as its data and removes itself after firing once; exit code 124
  // tells a hang apart from the normal 0.
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        static_cast<EventLoop*>(data)->exit(124);
        return G_SOURCE_REMOVE;
      },
      shell::event_loop(app));
}

// Runs `then` once the page has loaded.
void when_loaded(WebKitWebView* view, std::function<void()> then) {
  using Then = std::function<void()>;
  // The std::function is heap-allocated and handed to GLib with a destroy notify, so it lives as
  // long as the signal connection. It runs on every finished load, not only the first.
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) (*static_cast<Then*>(data))();
      }),
      new Then(std::move(then)), [](gpointer data, GClosure*) { delete static_cast<Then*>(data); }, GConnectFlags{});
}

// Runs an async function body in the page and gives its settled value as JSON text.
void run_in_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
  using Done = std::function<void(std::string)>;
  // The body runs as an async function, so await works at its top level and the callback fires
  // once its promise settles. The callback takes done back into a unique_ptr, so it is freed on
  // every path.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A rejected or failing script gives text that starts with neither [ nor {, which the
        // tests check before parsing.
        if (!value) {
          (*done)(std::string("script failed: ") + error->message);
          g_error_free(error);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        (*done)(json ? json : "null");
        g_free(json);
        g_object_unref(value);
      },
      new Done(std::move(done)));
}

class WebView : public testing::TempDirTest {};

// exit_code stays -1 when the application could not be built; app is kept so a test can inspect
// state after the loop has ended.
struct ScriptRun {
  int exit_code = -1;
  std::string json;  // the script's settled value; empty when it never ran
  std::optional<AppHandle> app;
};

// Runs the program's own assembly until the script has run in the loaded page of "main", then
// closes the window, which ends the application.
ScriptRun run_in_program(const std::string& script, Builder builder) {
  ScriptRun run;
  // Runs once main exists. It waits for the load, runs the script, stores its JSON and closes the
  // window, which ends the loop. The captured references to run and window stay valid because all
  // of this happens inside app->run() below.
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    auto& window = main_window(app);
    when_loaded(window.web_view(), [&] {
      run_in_page(window.web_view(), script, [&](std::string json) {
        run.json = std::move(json);
        window.close();
      });
    });
    return {};
  });
  // A failed build returns with exit_code -1 and empty json, which the callers' assertions then
  // report.
  auto app = Application::build(std::move(builder), build_app_context(embedded_asset_table()));
  if (!app) return run;
  run.app = app->handle();
  // The timer is armed after the build, so the minute starts just before the loop runs.
  stop_after_a_minute(app->handle());
  run.exit_code = app->run();
  return run;
}

ScriptRun run_in_program(const std::string& script,
                         std::shared_ptr<Desktop> desktop = std::make_shared<testing::RecordingDesktop>()) {
  // Uses the program's own assembly with the given desktop and a fresh recording console.
  return run_in_program(script, program_builder(std::move(desktop)));
}

// Each row: a call the page makes through window.ambrelin.invoke, and how it settles.
struct PageCall {
  std::string_view call;
  bool fulfilled;
  std::string_view value;
};
// The rows cover each route: accepted by the native handler, refused by its argument checks,
// matched by no handler, a granted plug-in command inside and outside its URL scope, denied by the
// permission set, granted but unsupported, and a bridge that page code cannot replace.
constexpr PageCall kPageCalls[] = {
    // The program's own commands reach handle_native_command, with no test against the set.
    {R"(invoke("send_email_chunk_cmd", {transferId: "t1", chunkIndex: 0, totalChunks: 2, chunkData: "QUJD"}))", true,
     "chunk 1/2 received"},
    {R"(invoke("send_email_chunk_cmd", {transferId: "t2", chunkIndex: "3", totalChunks: 2, chunkData: ""}))", false,
     "invalid argument 'chunkIndex' of command 'send_email_chunk_cmd': expected an unsigned 64-bit whole number"},
    {R"(invoke("open_outlook_with_attachment", new Uint8Array([1, 2, 3])))", false,
     "invalid argument 'filePath' of command 'open_outlook_with_attachment': the call carried raw bytes instead of "
     "a JSON object"},
    {R"(invoke("Send_email_chunk_cmd", {}))", false, "Command Send_email_chunk_cmd not found"},
    // A granted plug-in command, within and outside its address scope.
    {R"(invoke("plugin:opener|open_url", {url: "https://support.example/en-us/windows"}))", true, ""},
    {R"(invoke("plugin:opener|open_url", {url: "file:///etc/passwd"}))", false,
     "Not allowed to open url file:///etc/passwd"},
    // Refused by the permission set, and granted but not served by this shell.
    {R"(invoke("plugin:window|close", {}))", false, "Command plugin:window|close not allowed by ACL"},
    {R"(invoke("plugin:app|version"))", false, "Command plugin:app|version is not supported by this shell"},
    // The bridge cannot be replaced by page code.
    {R"((() => { try { window.ambrelin = null; } catch (e) {} return invoke("Own"); })())", false,
     "Command Own not found"},
};

// Awaits each call in turn and records whether it was fulfilled and its value. Rejections become
// strings so the result serialises to JSON, and the results come in row order.
std::string page_calls_script() {
  std::string script =
      "const invoke = (...args) => window.ambrelin.invoke(...args);\n"
      "const settle = (p) => p.then((value) => ({fulfilled: true, value}),\n"
      "                             (value) => ({fulfilled: false, value: String(value)}));\n"
      "const results = [];\n";
  for (const auto& c : kPageCalls) script += "results.push(await settle(" + std::string(c.call) + "));\n";
  return script + "return results;";
}

TEST_F(WebView, RoutesPageCallsThroughThePermissionCheck) {
  testing::RecordingDesktop desktop;
  const auto run = run_in_program(page_calls_script(), testing::borrow(desktop));
  EXPECT_EQ(run.exit_code, 0) << "the last window closed";

  const auto& results = run.json;
  // A failed run gives no array; parsing [] then makes the size assertion fail and shows the raw
  // text.
  const auto parsed = boost::json::parse(results.starts_with("[") ? results : "[]");
  ASSERT_EQ(parsed.as_array().size(), std::size(kPageCalls)) << results;
  for (std::size_t i = 0; i < std::size(kPageCalls); ++i) {
    const auto& got = parsed.as_array()[i].as_object();
    EXPECT_EQ(got.at("fulfilled").as_bool(), kPageCalls[i].fulfilled) << kPageCalls[i].call;
    EXPECT_EQ(got.at("value").as_string(), kPageCalls[i].value) << kPageCalls[i].call;
  }
  // Only the in-scope URL reached the desktop; the refused one never did.
  EXPECT_EQ(desktop.urls_opened(), std::vector<std::string>{"https://support.example/en-us/windows"});
  // Only t1 is pending: the t2 call was refused before anything was stored, and t1 still needs its
  // second chunk.
  EXPECT_EQ(run.app->state<ChunkStore>().transfers.size(), 1u);
}

// Commands that fail as a broken invariant would: in the call itself, and in a task it posts.
bool failing_commands(const AppHandle& app, CommandCall& call) {
  if (call.command == "throws") throw std::logic_error("a broken invariant");
  if (call.command == "throws_in_a_task") {
    shell::event_loop(app)->post([] { throw std::runtime_error("a task's broken invariant"); });
    // The responder is copied into the second task, so the call is answered only after the
    // throwing task has run, which shows the loop went on.
    shell::event_loop(app)->post([responder = call.responder]() mutable { responder.resolve("the loop went on"); });
    return true;
  }
  return handle_native_command(app, call);
}

TEST_F(WebView, AThrowingCommandOrTaskIsReportedAndTheProgramServesOn) {
  testing::RecordingConsole console;
  auto builder = program_builder(std::make_shared<testing::RecordingDesktop>(), testing::borrow(console));
  // Replaces the handler that program_builder set.
  builder.invoke_handler(failing_commands);
  const auto run = run_in_program(R"js(
    const settle = (p) => p.then((value) => ({fulfilled: true, value}),
                                 (value) => ({fulfilled: false, value: String(value)}));
    const invoke = window.ambrelin.invoke;
    return [
      await settle(invoke("throws")),
      await settle(invoke("throws_in_a_task")),
      await settle(invoke("send_email_chunk_cmd", {transferId: "t", chunkIndex: 0, totalChunks: 2, chunkData: "QQ=="})),
    ];
  )js",
                                  std::move(builder));
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_TRUE(run.json.starts_with("[")) << run.json;
  // The throwing command is rejected with its message, the posted-task command still resolves, and
  // a native command afterwards works, so neither failure stopped the program.
  EXPECT_EQ(boost::json::parse(run.json), boost::json::parse(R"([
    {"fulfilled": false, "value": "Command throws failed: a broken invariant"},
    {"fulfilled": true, "value": "the loop went on"},
    {"fulfilled": true, "value": "chunk 1/2 received"}])"))
      << run.json;
  // Both failures are also written to the error console; IsSupersetOf allows other lines besides.
  EXPECT_THAT(console.err_lines(),
              ::testing::IsSupersetOf({"A page command failed: a broken invariant",
                                       "A task on the main thread failed: a task's broken invariant"}));
}

// What the page sees of its origin: the asset protocol's fallbacks, no content-security policy,
// a lasting profile, and no way out of the page.
TEST_F(WebView, ServesThePageAndKeepsTheWindowOnIt) {
  // The script writes local storage, then tries to open a window, load another origin in an iframe
  // and navigate away. It waits half a second for those to act, then fetches an unknown path and a
  // script asset.
  const auto run = run_in_program(R"js(
    const answer = async (path) => {
      const r = await fetch(path);
      return {status: r.status, type: r.headers.get("content-type"),
              csp: r.headers.get("content-security-policy"), start: (await r.text()).slice(0, 15)};
    };
    localStorage.setItem("kept", "yes");
    const opened = window.open("https://example.com/");
    const frame = document.createElement("iframe");
    frame.src = "https://example.com/";
    document.body.append(frame);
    location.href = "https://example.com/";
    await new Promise((resolve) => setTimeout(resolve, 500));
    let framed;
    try {
      framed = frame.contentWindow.location.href;
    } catch (error) {
      framed = String(error);
    }
    return {
      shell: await answer("/no/such/page"),
      script: await answer("/assets/" + document.querySelector("script").src.split("/assets/")[1]),
      opened: String(opened),
      framed,
      href: location.href,
      heading: document.querySelector("h1").textContent,
    };
  )js");
  EXPECT_EQ(run.exit_code, 0);

  const auto& results = run.json;
  ASSERT_TRUE(results.starts_with("{")) << results;
  const auto got = boost::json::parse(results).as_object();
  const auto& shell = got.at("shell").as_object();
  // An unknown path is answered with the page itself and status 200, not a not-found status.
  EXPECT_EQ(shell.at("status").as_int64(), 200);
  EXPECT_TRUE(shell.at("type").as_string().starts_with("text/html")) << results;
  EXPECT_TRUE(shell.at("csp").is_null()) << results;
  EXPECT_EQ(shell.at("start").as_string(), "<!doctype html>");
  const auto& script = got.at("script").as_object();
  EXPECT_EQ(script.at("status").as_int64(), 200);
  EXPECT_TRUE(script.at("type").as_string().starts_with("text/javascript")) << results;
  // window.open gave null, the iframe stayed blank, and the page kept its own address and heading
  // despite the navigation attempt.
  EXPECT_EQ(got.at("opened").as_string(), "null");
  EXPECT_EQ(got.at("framed").as_string(), "about:blank");
  EXPECT_EQ(got.at("href").as_string(), "ambrelin://localhost/index.html");
  EXPECT_EQ(got.at("heading").as_string(), "Ambrelin");
  // The lasting profile shows as the data folder created under the HOME that FreshHome set.
  EXPECT_TRUE(std::filesystem::is_directory(FreshHome::home / ".local/share/com.veltrasko.ambrelin"));
}

// Plug-ins are set up in order before any window exists; the window exists when the hook runs.
class Recorder final : public Plugin {
 public:
  // Logs its name and whether main exists yet at setup; end, when set, is returned as end_process
  // so setup ends the process with that code.
  Recorder(std::string name, std::vector<std::string>& log, std::optional<int> end = std::nullopt)
      : name_(std::move(name)), log_(log), end_(end) {}
  std::string_view name() const override { return name_; }
  std::expected<PluginSetup, std::string> setup(AppHandle& app) override {
    log_.push_back(name_ + (shell::window(app, "main") ? " after the window" : " before the window"));
    return PluginSetup{.end_process = end_};
  }

 private:
  std::string name_;
  // Refers to the test's log, which must outlive the application.
  std::vector<std::string>& log_;
  std::optional<int> end_;
};

TEST_F(WebView, SetsUpPluginsInOrderThenTheWindowThenTheHook) {
  std::vector<std::string> log;
  Builder builder(std::make_shared<testing::RecordingDesktop>(), std::make_shared<testing::RecordingConsole>());
  builder.plugin(std::make_unique<Recorder>("first", log)).plugin(std::make_unique<Recorder>("second", log));
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    log.push_back(shell::window(app, "main") ? "hook after the window" : "hook before the window");
    // Closing the only window ends the run with 0.
    shell::window(app, "main")->close();
    return {};
  });
  auto app = Application::build(std::move(builder), build_app_context(embedded_asset_table()));
  ASSERT_TRUE(app) << app.error();
  stop_after_a_minute(app->handle());
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(log,
            (std::vector<std::string>{"first before the window", "second before the window", "hook after the window"}));
}

TEST_F(WebView, APluginThatEndsTheProcessLeavesNoWindowAndNoHook) {
  std::vector<std::string> log;
  Builder builder(std::make_shared<testing::RecordingDesktop>(), std::make_shared<testing::RecordingConsole>());
  // The first plug-in asks for the process to end with 0.
  builder.plugin(std::make_unique<Recorder>("hand-over", log, 0)).plugin(std::make_unique<Recorder>("later", log));
  builder.setup([&](AppHandle&) -> std::expected<void, std::string> {
    log.push_back("hook");
    return {};
  });
  auto app = Application::build(std::move(builder), build_app_context(embedded_asset_table()));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->run(), 0);
  // Setup stops at the plug-in that ends the process; the later plug-in, the window and the hook
  // never run.
  EXPECT_EQ(log, std::vector<std::string>{"hand-over before the window"});
  EXPECT_EQ(shell::window(app->handle(), "main"), nullptr);
}

TEST_F(WebView, AFailedHookEndsTheStartWith101) {
  testing::RecordingConsole console;
  Builder builder(std::make_shared<testing::RecordingDesktop>(), testing::borrow(console));
  // A hook's error text is put into the console line, and the run returns 101.
  builder.setup([](AppHandle&) -> std::expected<void, std::string> { return std::unexpected("no registry"); });
  auto app = Application::build(std::move(builder), build_app_context(embedded_asset_table()));
  ASSERT_TRUE(app) << app.error();
  stop_after_a_minute(app->handle());
  EXPECT_EQ(app->run(), 101);
  EXPECT_THAT(console.err_lines(),
              ::testing::ElementsAre("Failed to setup app: error encountered during setup hook: no registry"));
}

}  // namespace
}  // namespace ambrelin::shell
