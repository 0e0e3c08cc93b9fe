/*
 * Drives the opener and shell plug-ins through a Router built on the permission set from
 * build_resolved_permissions, with a recording desktop standing in for the system. Each call sends
 * one command from the main window's asset page and keeps the single Outcome its responder
 * receives. The tests check both the answer text and which links actually reached the desktop:
 * admitted links, links refused by scope, a refused "with" program, a missing argument, a failing
 * desktop and an unserved command, plus is_openable_link on its own.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/permissions.h"
#include "shell/opener_plugin.h"
#include "shell/router.h"
#include "shell/shell_plugin.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin::shell {
namespace {

// The two link plug-ins behind the router and the window's real permission set, with the
// desktop recorded.
class LinkPlugins : public ::testing::Test {
 protected:
  LinkPlugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<OpenerPlugin>());
    plugins.push_back(std::make_unique<ShellPlugin>());
    // permissions_ is already built here, because member initializers run before the constructor
    // body.
    router_ = std::make_unique<Router>(testing::app_on(testing::borrow(desktop_), testing::borrow(console_)),
                                       std::move(plugins), nullptr, permissions_);
  }

  Outcome call(std::string command, std::string_view json) {
    // Starts as a failure, so a call the router never answers shows up as "not answered" and
    // cannot pass as a success.
    Outcome outcome = fail("not answered");
    // The responder writes into the local outcome by reference, so this helper sees the answer
    // only if route gives it before returning.
    CommandCall call{std::move(command), boost::json::parse(json), Responder([&](const Outcome& o) { outcome = o; })};
    router_->route(Page{.url = "ambrelin://localhost/index.html", .window_label = "main", .webview_label = "main"},
                   call);
    return outcome;
  }

  const ResolvedPermissions permissions_ = build_resolved_permissions();
  std::unique_ptr<Router> router_;
  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
};

TEST_F(LinkPlugins, OpenerOpensOnlyWhatItsScopeAdmits) {
  struct Case {
    std::string_view args;
    Outcome answer;
  };
  const Case cases[] = {
      {R"({"url":"https://support.example/en-us/windows"})", ""},
      {R"({"url":"mailto:"})", ""},
      {R"({"url":"tel:+4930123"})", ""},
      {R"({"url":"http://example.com/","with":null})", ""},
      {R"({"url":"file:///etc/passwd"})", fail("Not allowed to open url file:///etc/passwd")},
      {R"({"url":"HTTPS://example.com/"})", fail("Not allowed to open url HTTPS://example.com/")},
      {R"({"url":"https://example.com/","with":"firefox"})",
       fail("Not allowed to open url https://example.com/ with firefox")},
      {R"({"with":"firefox"})", fail("invalid argument 'url' of command 'plugin:opener|open_url': the key is missing")},
  };
  std::vector<std::string> admitted;
  for (const auto& c : cases) {
    EXPECT_EQ(call("plugin:opener|open_url", c.args), c.answer) << c.args;
    // Only successful cases record their url, so the next check demands that the desktop opened
    // exactly the admitted urls, in case order.
    if (c.answer) admitted.push_back(boost::json::parse(c.args).at("url").as_string().c_str());
  }
  EXPECT_EQ(desktop_.urls_opened(), admitted);
}

TEST_F(LinkPlugins, OpenerReportsTheSystemsRefusal) {
  // Every desktop open now fails. The system's message text varies, so only the fixed prefix of
  // the answer is checked.
  desktop_.open_error = std::make_error_code(std::errc::no_such_file_or_directory);
  const auto answer = call("plugin:opener|open_url", R"({"url":"https://example.com/"})");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to open url https://example.com/: ")) << answer.error();
}

TEST_F(LinkPlugins, UnservedCommandsAreRefusedClearly) {
  // The real opener names this command as unsupported, while a plug-in that simply declines it
  // makes the router answer "not found" (see the router tests).
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", R"({"paths":["/tmp"]})"),
            fail("Command plugin:opener|reveal_item_in_dir is not supported by this shell"));
  EXPECT_TRUE(desktop_.urls_opened().empty());
}

// Only the first call reaches the desktop: a filesystem path and a named program are both refused.
TEST_F(LinkPlugins, ShellOpensLinksOnly) {
  EXPECT_EQ(call("plugin:shell|open", R"({"path":"https://example.com/"})"), "");
  EXPECT_EQ(call("plugin:shell|open", R"({"path":"/usr/bin/xterm"})"), fail("Not allowed to open path /usr/bin/xterm"));
  EXPECT_EQ(call("plugin:shell|open", R"({"path":"https://example.com/","with":"firefox"})"),
            fail("Not allowed to open path https://example.com/ with firefox"));
  EXPECT_EQ(desktop_.urls_opened(), std::vector<std::string>{"https://example.com/"});
}

TEST(OpenableLink, MailPhoneAndWebOnly) {
  struct Case {
    std::string_view link;
    bool openable;
  };
  // A web link needs a lower-case scheme and a host like "a.b"; an empty host, a dotless host such
  // as "a", or a host starting with "-" fails.
  constexpr Case cases[] = {
      {"https://example.com", true}, {"http://a.b", true},   {"mailto:me@example.com", true}, {"tel:12", true},
      {"https://", false},           {"https://a", false},   {"https://-x", false},           {"file:///etc", false},
      {"/etc/passwd", false},        {"HTTPS://a.b", false}, {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.link), c.openable) << c.link;
}

}  // namespace
}  // namespace ambrelin::shell
