/*
 * Tests the shell's command router and the helpers around the page bridge. The fixture builds a
 * Router with one FakePlugin named "opener", a program handler that accepts only "own", and an
 * access check. Each call goes through route with a page whose locality the test picks and a
 * Responder that counts its answers. Other tests cover splitting command names into plugin
 * namespace and command, parsing invoke messages, building replies and recognising the asset
 * origin.
 */
#include "shell/router.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace ambrelin::shell {
namespace {

// Records the commands it was handed; has only "known".
class FakePlugin final : public Plugin {
 public:
  explicit FakePlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Records every command, answers only "known" with text naming the plugin, command and page
  // window, and returns false otherwise so the router reports the command as not found.
  bool handle(PluginCall& call) override {
    seen.emplace_back(call.command);
    if (call.command != "known") return false;
    call.call.responder.resolve("plugin " + name_ + " ran " + std::string(call.command) + " for " +
                                call.page.window_label);
    return true;
  }
  std::vector<std::string> seen;

 private:
  std::string name_;
};

class ShellRouter : public ::testing::Test {
 protected:
  ShellRouter() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<FakePlugin>("opener"));
    router_ = std::make_unique<Router>(
        AppHandle(), std::move(plugins),
        [this](const AppHandle&, CommandCall& call) {
          handled_.push_back(call.command);
          if (call.command != "own") return false;
          call.responder.resolve("own ran");
          return true;
        },
        [](const Page& page, std::string_view command) -> std::optional<std::string> {
          // Access check: refuses window|close from any page and every plugin command from a page
          // that isn't local; nullopt lets the call through.
          if (command == "plugin:window|close" || (!page.local && command.starts_with("plugin:")))
            return "Command " + std::string(command) + " not allowed by ACL";
          return std::nullopt;
        });
  }

  // What the page got back, and how often it was answered.
  std::pair<Outcome, int> call(std::string command, bool local = true) {
    Outcome outcome;
    int answers = 0;
    // The responder counts its answers so tests can see each call answered exactly once.
    CommandCall call{std::move(command), boost::json::object(), Responder([&](const Outcome& o) {
                       outcome = o;
                       ++answers;
                     })};
    router_->route(Page{.url = "ambrelin://localhost/index.html", .local = local, .window_label = "main",
                        .webview_label = "main"},
                   call);
    return {outcome, answers};
  }
  // The cast holds because the only plugin, made in the constructor, is a FakePlugin.
  FakePlugin& opener() { return static_cast<FakePlugin&>(*router_->plugins().front()); }

  std::unique_ptr<Router> router_;
  std::vector<std::string> handled_;
};

TEST_F(ShellRouter, AnswersEveryCallOnce) {
  struct Case {
    std::string command;
    bool local;
    Outcome answer;
  };
  // Command names are case-sensitive. A plugin namespace with no command still reaches the plugin,
  // which declines it; an unknown namespace is not found; window|title is reported as unsupported;
  // and the access check's text is passed through.
  const Case cases[] = {
      {"own", true, "own ran"},
      {"Own", true, fail("Command Own not found")},
      {"plugin:opener|known", true, "plugin opener ran known for main"},
      {"plugin:opener|unknown", true, fail("Command plugin:opener|unknown not found")},
      {"plugin:opener", true, fail("Command plugin:opener not found")},
      {"plugin:deep-link|get_current", true, fail("Command plugin:deep-link|get_current not found")},
      {"plugin:window|title", true, fail("Command plugin:window|title is not supported by this shell")},
      {"plugin:window|close", true, fail("Command plugin:window|close not allowed by ACL")},
      {"plugin:opener|known", false, fail("Command plugin:opener|known not allowed by ACL")},
  };
  for (const auto& c : cases) {
    const auto [outcome, answers] = call(c.command, c.local);
    EXPECT_EQ(outcome, c.answer) << c.command;
    EXPECT_EQ(answers, 1) << c.command;
  }
}

// A refused call reaches neither the program's handler nor the plugin.
TEST_F(ShellRouter, RefusedCallsReachNobody) {
  call("plugin:window|close");
  call("plugin:opener|known", false);
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(opener().seen.empty());
}

// A plugin command the plugin declines, or one for an unknown namespace, never goes on to the
// program's handler.
TEST_F(ShellRouter, PluginCommandsNeverReachTheProgramsHandler) {
  call("plugin:opener|unknown");
  call("plugin:nobody|own");
  EXPECT_TRUE(handled_.empty());
  EXPECT_EQ(opener().seen, std::vector<std::string>{"unknown"});
}

TEST(SplitCommandName, TakesNamespaceAndCommand) {
  struct Case {
    std::string_view name;
    bool plugin;
    std::string_view name_space, command;
  };
  // Only the exact lowercase "plugin:" prefix marks a plugin. The first "|" splits namespace from
  // command, later ones stay in the command, and no "|" leaves the command empty.
  constexpr Case cases[] = {
      {"plugin:opener|open_url", true, "opener", "open_url"},
      {"plugin:opener", true, "opener", ""},
      {"plugin:a|b|c", true, "a", "b|c"},
      {"plugin:|x", true, "", "x"},
      {"Plugin:opener|open_url", false, "", "Plugin:opener|open_url"},
      {"send_email_chunk_cmd", false, "", "send_email_chunk_cmd"},
  };
  for (const auto& c : cases) {
    const auto split = split_command_name(c.name);
    EXPECT_EQ(split.plugin, c.plugin) << c.name;
    EXPECT_EQ(split.name_space, c.name_space) << c.name;
    EXPECT_EQ(split.command, c.command) << c.name;
  }
}

TEST(InvokeMessage, CarriesJsonArgumentsOrRawBytes) {
  // args is kept as JSON.
  auto json = parse_invoke_message(R"({"cmd":"x","args":{"url":"https://a"}})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->command, "x");
  EXPECT_EQ(boost::json::serialize(std::get<boost::json::value>(json->args)), R"({"url":"https://a"})");

  // Missing args become an empty object.
  auto none = parse_invoke_message(R"({"cmd":"x"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(boost::json::serialize(std::get<boost::json::value>(none->args)), "{}");

  // A "bytes" field is base64 and arrives decoded as RawBytes.
  auto bytes = parse_invoke_message(R"({"cmd":"x","bytes":"AAH/"})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<RawBytes>(bytes->args).bytes, std::string("\x00\x01\xff", 3));
}

TEST(InvokeMessage, RefusesWhatTheBridgeScriptNeverSends) {
  // Refused: empty text, text that isn't an object, a missing or non-string cmd, and bytes that
  // are bad base64 or not a string.
  constexpr std::string_view cases[] = {"", "[]", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"x","bytes":"A"})",
                                        R"({"cmd":"x","bytes":7})"};
  for (auto text : cases) EXPECT_FALSE(parse_invoke_message(text)) << text;
}

TEST(InvokeReply, TellsSuccessFromError) {
  // The reply is a JSON object with ok and value, and quotes in the value are escaped.
  EXPECT_EQ(invoke_reply(Outcome("done \"now\"")), R"({"ok":true,"value":"done \"now\""})");
  EXPECT_EQ(invoke_reply(fail("no")), R"({"ok":false,"value":"no"})");
}

TEST(AssetAddress, OnlyThePagesOwnOrigin) {
  struct Case {
    std::string_view address;
    bool own;
  };
  // Only the ambrelin scheme with host exactly localhost and no port counts as the page's own; any
  // path, query or fragment is allowed.
  constexpr Case cases[] = {
      {"ambrelin://localhost/index.html", true}, {"ambrelin://localhost", true},
      {"ambrelin://localhost/?q#f", true},       {"ambrelin://localhost.example/", false},
      {"ambrelin://localhost:8080/", false},     {"ambrelin://other/index.html", false},
      {"https://localhost/", false},             {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_asset_address(c.address), c.own) << c.address;
}

}  // namespace
}  // namespace ambrelin::shell
