/*
 * Tests how Router dispatches a page's call. The ACL from build_resolved_permissions is checked
 * against the page's URL and window label. "plugin:<name>|<command>" calls go to the plug-in with
 * that name and never to the program's handler, and every other command goes to the program's
 * handler. Each call is answered exactly once. A fake opener and a recording handler show which of
 * them saw each command. Separate tests cover parsing the bridge's invoke message, the reply JSON
 * it gets back and the is_asset_address origin check.
 */
#include "shell/router.h"
#include "testing/recording_console.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/permissions.h"

namespace ambrelin::shell {
namespace {

// Records the commands it was handed; has only "open_url".
class FakeOpener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  // Records each command before deciding, so a test can see what the router forwarded even when
  // the plug-in declines. Returning false leaves the answer to the router.
  bool handle(PluginCall& call) override {
    seen.emplace_back(call.admitted.command);
    if (call.admitted.command != "open_url") return false;
    // The answer names the calling window, so a case can tell which page's call reached the
    // plug-in.
    call.call.responder.resolve("opener ran for " + call.page.window_label);
    return true;
  }
  std::vector<std::string> seen;
};

constexpr std::string_view kPage = "ambrelin://localhost/index.html";

// The router over the window's real permission set.
class ShellRouter : public ::testing::Test {
 protected:
  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
  ShellRouter() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<FakeOpener>());
    // The lambda is the program's own command handler. It records every command it gets, answers
    // only "own", and returns false for the rest so the router reports them as not found.
    router_ = std::make_unique<Router>(
        testing::app_on(testing::borrow(desktop_), testing::borrow(console_)), std::move(plugins),
        [this](const AppHandle&, CommandCall& call) {
          handled_.push_back(call.command);
          if (call.command != "own") return false;
          call.responder.resolve("own ran");
          return true;
        },
        permissions_);
  }

  // What the page got back, and how often it was answered.
  std::pair<Outcome, int> call(std::string command, std::string_view url = kPage, std::string window = "main") {
    Outcome outcome;
    int answers = 0;
    // answers counts every responder call, so a call answered twice or never fails the
    // AnswersEveryCallOnce check.
    CommandCall call{std::move(command), boost::json::object(), Responder([&](const Outcome& o) {
                       outcome = o;
                       ++answers;
                     })};
    router_->route(Page{.url = std::string(url), .window_label = window, .webview_label = window}, call);
    return {outcome, answers};
  }
  // The cast holds because FakeOpener is the only plug-in the constructor hands to the router.
  FakeOpener& opener() { return static_cast<FakeOpener&>(*router_->plugins().front()); }

  const ResolvedPermissions permissions_ = build_resolved_permissions();
  std::unique_ptr<Router> router_;
  std::vector<std::string> handled_;
};

TEST_F(ShellRouter, AnswersEveryCallOnce) {
  struct Case {
    std::string command;
    std::string_view url;
    std::string window;
    Outcome answer;
  };
  // Command names and window labels match case-sensitively ("Own", "Main"). reveal_item_in_dir
  // reaches FakeOpener, which declines it, so the answer is "not found". window|title is not
  // refused by the ACL but is reported as unsupported, while window|close is refused by the ACL.
  // open_url from a foreign URL is refused.
  const Case cases[] = {
      {"own", kPage, "main", "own ran"},
      {"own", "https://example.com/", "other", "own ran"},  // the set governs no own command
      {"Own", kPage, "main", fail("Command Own not found")},
      {"plugin:opener|open_url", kPage, "main", "opener ran for main"},
      {"plugin:opener|reveal_item_in_dir", kPage, "main", fail("Command plugin:opener|reveal_item_in_dir not found")},
      {"plugin:deep-link|get_current", kPage, "main", fail("Command plugin:deep-link|get_current not found")},
      {"plugin:window|title", kPage, "main", fail("Command plugin:window|title is not supported by this shell")},
      {"plugin:window|close", kPage, "main", fail("Command plugin:window|close not allowed by ACL")},
      {"plugin:opener|open_url", "https://example.com/", "main",
       fail("Command plugin:opener|open_url not allowed by ACL")},
      {"plugin:opener|open_url", kPage, "Main", fail("Command plugin:opener|open_url not allowed by ACL")},
  };
  for (const auto& c : cases) {
    const auto [outcome, answers] = call(c.command, c.url, c.window);
    EXPECT_EQ(outcome, c.answer) << c.command << " from " << c.url;
    EXPECT_EQ(answers, 1) << c.command;
  }
}

// Calls refused by the ACL reach neither the program's handler nor the plug-in.
TEST_F(ShellRouter, RefusedCallsReachNobody) {
  call("plugin:window|close");
  call("plugin:opener|open_url", "https://example.com/");
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(opener().seen.empty());
}

// A plugin: command goes to no handler even when its plug-in declines it (reveal_item_in_dir) or
// no plug-in of that name exists (shell).
TEST_F(ShellRouter, PluginCommandsNeverReachTheProgramsHandler) {
  call("plugin:opener|reveal_item_in_dir");
  call("plugin:shell|open");
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(opener().seen, std::vector<std::string>{"reveal_item_in_dir"});
}

// A missing "args" becomes an empty JSON object, and a "bytes" text is decoded into RawBytes
// instead of JSON arguments.
TEST(InvokeMessage, CarriesJsonArgumentsOrRawBytes) {
  auto json = parse_invoke_message(R"({"cmd":"x","args":{"url":"https://a"}})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->command, "x");
  EXPECT_EQ(boost::json::serialize(std::get<boost::json::value>(json->args)), R"({"url":"https://a"})");

  auto none = parse_invoke_message(R"({"cmd":"x"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(boost::json::serialize(std::get<boost::json::value>(none->args)), "{}");

  auto bytes = parse_invoke_message(R"({"cmd":"x","bytes":"AAH/"})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<RawBytes>(bytes->args).bytes, std::string("\x00\x01\xff", 3));
}

TEST(InvokeMessage, RefusesWhatTheBridgeScriptNeverSends) {
  // In order: empty text, a non-object, no "cmd", a non-string "cmd", a "bytes" text that does not
  // decode, and a non-string "bytes".
  constexpr std::string_view cases[] = {
      "", "[]", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"x","bytes":"A"})", R"({"cmd":"x","bytes":7})"};
  for (auto text : cases) EXPECT_FALSE(parse_invoke_message(text)) << text;
}

TEST(InvokeReply, TellsSuccessFromError) {
  // "ok" follows whether the Outcome succeeded, and "value" carries the value or the error as a
  // JSON string with quotes escaped.
  EXPECT_EQ(invoke_reply(Outcome("done \"now\"")), R"({"ok":true,"value":"done \"now\""})");
  EXPECT_EQ(invoke_reply(fail("no")), R"({"ok":false,"value":"no"})");
}

TEST(AssetAddress, OnlyThePagesOwnOrigin) {
  struct Case {
    std::string_view address;
    bool own;
  };
  // Only the ambrelin scheme with host exactly "localhost" and no port counts. Path, query and
  // fragment are free; a longer host or a port is refused.
  constexpr Case cases[] = {
      {"ambrelin://localhost/index.html", true},
      {"ambrelin://localhost", true},
      {"ambrelin://localhost/?q#f", true},
      {"ambrelin://localhost.example/", false},
      {"ambrelin://localhost:8080/", false},
      {"ambrelin://other/index.html", false},
      {"https://localhost/", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_asset_address(c.address), c.own) << c.address;
}

}  // namespace
}  // namespace ambrelin::shell
