/*
 * Tests the permission check, the open_url scope check and the page-origin rule. They run against
 * the main set from build_resolved_permissions and against a set built by hand. Each table row
 * names its case, so a failing row shows in the assertion message. Every refusal is checked to
 * carry the one "not allowed by ACL" text, with no reason given.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/permissions.h"

namespace ambrelin {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const ResolvedPermissions& main_set() {
  // Built once and shared by all tests, which only read it.
  static const ResolvedPermissions built = build_resolved_permissions();
  return built;
}

std::string refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

struct CheckCase {
  std::string_view name;
  std::string_view command;
  PageOrigin origin;
  std::string_view window, webview;
  bool admitted;
};

// The window label must be exactly "main", while the web-view label is free, and a remote origin
// is refused. A "Plugin:" prefix in capitals is still admitted. Own commands and the channel-data
// command are admitted from any origin and with any labels.
const CheckCase kChecks[] = {
    {"the page's one call", "plugin:opener|open_url", PageOrigin::local(), "main", "main", true},
    {"a default of the window namespace", "plugin:window|title", PageOrigin::local(), "main", "main", true},
    {"the shell's version", "plugin:app|runtime_version", PageOrigin::local(), "main", "main", true},
    {"any web-view label", "plugin:opener|open_url", PageOrigin::local(), "main", "other", true},
    {"a command the set lacks", "plugin:window|close", PageOrigin::local(), "main", "main", false},
    {"a command no set grants", "plugin:shell|execute", PageOrigin::local(), "main", "main", false},
    {"a remote page", "plugin:opener|open_url", PageOrigin::remote("https://veltrasko.com/"), "main", "main", false},
    {"a window of another case", "plugin:opener|open_url", PageOrigin::local(), "Main", "main", false},
    {"a window with more", "plugin:opener|open_url", PageOrigin::local(), "main2", "main", false},
    {"a web view labelled main", "plugin:opener|open_url", PageOrigin::local(), "other", "main", false},
    {"no command part", "plugin:opener", PageOrigin::local(), "main", "main", false},
    {"an unknown namespace", "plugin:nothing|open_url", PageOrigin::local(), "main", "main", false},
    {"the prefix in capitals", "Plugin:opener|open_url", PageOrigin::local(), "main", "main", true},
    {"an own command", "send_email_chunk_cmd", PageOrigin::remote("https://elsewhere.example/"), "x", "y", true},
    {"an unknown own command", "format_disk", PageOrigin::local(), "main", "main", true},
    {"channel data", kChannelFetchCommand, PageOrigin::remote("https://elsewhere.example/"), "x", "y", true},
};

TEST(CheckCommand, AdmitsGrantedCallsOfLocalPagesOfMainOnly) {
  for (const auto& c : kChecks) {
    const auto result = check_command(main_set(), c.command, c.origin, c.window, c.webview);
    // ASSERT stops at the first row whose admission differs, before result.error() could be read
    // from a success.
    ASSERT_EQ(result.has_value(), c.admitted) << c.name;
    if (!c.admitted) {
      EXPECT_EQ(result.error(), refusal(c.command)) << c.name;
    }
  }
}

TEST(CheckCommand, SplitsThePlugInNameAndAttachesTheNamespaceScope) {
  const auto call = check_command(main_set(), "plugin:opener|open_url", PageOrigin::local(), "main", "main");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->is_plugin);
  EXPECT_EQ(call->plugin, "opener");
  EXPECT_EQ(call->command, "open_url");
  // The opener call carries one grant and a namespace scope of four entries, but no command scope.
  EXPECT_EQ(call->grants.size(), 1u);
  EXPECT_EQ(call->namespace_scope.allowed_entries.size(), 4u);
  EXPECT_THAT(call->command_scope.allowed_entries, IsEmpty());

  const auto window = check_command(main_set(), "plugin:window|title", PageOrigin::local(), "main", "main");
  EXPECT_THAT(window->namespace_scope.allowed_entries, IsEmpty());

  // A command that is not a plug-in's is admitted with no grants.
  const auto own = check_command(main_set(), "open_outlook_with_attachment", PageOrigin::local(), "main", "main");
  EXPECT_FALSE(own->is_plugin);
  EXPECT_THAT(own->grants, IsEmpty());

  // A command with two separators is refused rather than split.
  const auto extra = check_command(main_set(), "plugin:a|b|c", PageOrigin::local(), "main", "main");
  EXPECT_EQ(extra.error(), refusal("plugin:a|b|c"));
}

// A set of our own for the rules the window's set leaves unused.
ResolvedPermissions other_set() {
  ResolvedPermissions set;
  // The fields, as used here: origin rule, window patterns, web-view patterns, then an optional
  // scope id; 7 links to scopes_by_id[7] below.
  set.allowed_by_key["plugin:x|local"] = {ResolvedCommand{LocalOrigin{}, {GlobPattern("win-*")}, {}, 7}};
  set.allowed_by_key["plugin:x|remote"] = {
      ResolvedCommand{RemoteOrigin{GlobPattern("https://veltrasko.com/*")}, {GlobPattern("main")}, {}, std::nullopt}};
  set.allowed_by_key["plugin:x|webview"] = {ResolvedCommand{LocalOrigin{}, {}, {GlobPattern("panel")}, std::nullopt}};
  set.allowed_by_key["plugin:x|denied"] = {ResolvedCommand{LocalOrigin{}, {GlobPattern("*")}, {}, std::nullopt}};
  // The same rule is also placed under denied_by_key, to show that the denial overrides the allow.
  set.denied_by_key["plugin:x|denied"] = {ResolvedCommand{LocalOrigin{}, {GlobPattern("*")}, {}, std::nullopt}};
  set.allowed_by_key["own_granted"] = {ResolvedCommand{LocalOrigin{}, {GlobPattern("main")}, {}, std::nullopt}};
  set.scopes_by_id[7] = {{ScopeValue{std::string("seven")}}, {}};
  // With this flag set, own commands need a grant of their own, unlike in the main set.
  set.governs_own_commands = true;
  return set;
}

TEST(CheckCommand, FollowsOriginRulesPatternsDenialsAndOwnCommandGovernance) {
  const ResolvedPermissions set = other_set();
  const auto remote = PageOrigin::remote("https://veltrasko.com/app");
  struct Case {
    std::string_view name, command;
    PageOrigin origin;
    std::string_view window, webview;
    bool admitted;
  };
  // The remote rule admits only pages that match its pattern, and a local page does not satisfy
  // it. The web-view rule has no window patterns and admits any window once the web view matches.
  const Case cases[] = {
      {"window glob", "plugin:x|local", PageOrigin::local(), "win-7", "w", true},
      {"window glob missed", "plugin:x|local", PageOrigin::local(), "main", "w", false},
      {"matching remote page", "plugin:x|remote", remote, "main", "w", true},
      {"other remote page", "plugin:x|remote", PageOrigin::remote("https://example.com/"), "main", "w", false},
      {"local page on a remote rule", "plugin:x|remote", PageOrigin::local(), "main", "w", false},
      {"web-view pattern", "plugin:x|webview", PageOrigin::local(), "any", "panel", true},
      {"denied beats allowed", "plugin:x|denied", PageOrigin::local(), "main", "w", false},
      {"governed own command granted", "own_granted", PageOrigin::local(), "main", "w", true},
      {"governed own command without grant", "send_email_chunk_cmd", PageOrigin::local(), "main", "w", false},
  };
  for (const auto& c : cases) {
    const auto result = check_command(set, c.command, c.origin, c.window, c.webview);
    ASSERT_EQ(result.has_value(), c.admitted) << c.name;
    if (!c.admitted) {
      EXPECT_EQ(result.error(), refusal(c.command)) << c.name;
    }
  }
  // Window "win-1" matches "win-*", and the rule's scope id 7 brings in the "seven" entry as the
  // command scope.
  const auto scoped = check_command(set, "plugin:x|local", PageOrigin::local(), "win-1", "w");
  EXPECT_EQ(scoped->command_scope.allowed_entries, std::vector{ScopeValue{std::string("seven")}});
}

struct UrlCase {
  std::string_view url;
  std::optional<std::string> with;
  std::string_view error;
};
const UrlCase kUrls[] = {
    {"https://support.microsoft.com/en-us/windows/apps/change-default-apps-in-windows", std::nullopt, ""},
    {"https://", std::nullopt, ""},
    {"http://example.com/", std::nullopt, ""},
    {"mailto:", std::nullopt, ""},
    {"mailto:someone@example.com", std::nullopt, ""},
    {"tel:+41000000", std::nullopt, ""},
    {"file:///C:/Windows/System32/calc.exe", std::nullopt,
     "Not allowed to open url file:///C:/Windows/System32/calc.exe"},
    {"HTTPS://example.com/", std::nullopt, "Not allowed to open url HTTPS://example.com/"},
    {" https://example.com/", std::nullopt, "Not allowed to open url  https://example.com/"},
    {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
    {"", std::nullopt, "Not allowed to open url "},
    {"https://example.com/", "calc.exe", "Not allowed to open url https://example.com/ with calc.exe"},
};

TEST(CheckOpenUrl, AdmitsTheFourSchemesOnlyWithoutAProgram) {
  const auto call = check_command(main_set(), "plugin:opener|open_url", PageOrigin::local(), "main", "main");
  ASSERT_TRUE(call);
  for (const auto& c : kUrls) {
    const auto result = check_open_url(*call, c.url, c.with);
    // An empty expected error marks a row that must be admitted.
    EXPECT_EQ(result.has_value(), c.error.empty()) << c.url;
    if (!result) {
      EXPECT_EQ(result.error(), c.error) << c.url;
    }
  }
}

TEST(CheckOpenUrl, ReadsCommandAndNamespaceScopesAndDeniedEntriesWin) {
  const auto url_entry = [](std::string_view pattern) {
    return ScopeValue{ScopeValue::Map{{"url", ScopeValue{std::string(pattern)}}}};
  };
  AdmittedCommand call;
  call.command_scope.allowed_entries = {url_entry("https://veltrasko.com/*")};
  // The entry that is not a map does not stop the map entries from admitting, and entries from
  // both the command scope and the namespace scope count.
  call.namespace_scope.allowed_entries = {url_entry("https://*"), ScopeValue{std::string("not a map")}};
  call.namespace_scope.denied_entries = {url_entry("https://evil.example/*")};
  EXPECT_TRUE(check_open_url(call, "https://veltrasko.com/help", std::nullopt));
  EXPECT_TRUE(check_open_url(call, "https://example.com/", std::nullopt));
  EXPECT_EQ(check_open_url(call, "https://evil.example/x", std::nullopt).error(),
            "Not allowed to open url https://evil.example/x");
  // With no scope entries at all, every address is refused.
  EXPECT_FALSE(check_open_url(AdmittedCommand{}, "https://example.com/", std::nullopt)) << "no scope admits nothing";
}

struct OriginCase {
  std::string_view address;
  bool local;
};
const OriginCase kOrigins[] = {
    {"http://ambrelin.localhost/index.html", true},
    {"https://ambrelin.localhost/", true},
    {"http://ambrelin.localhost:8080/", true},
    {"ambrelin://localhost/index.html", true},
    {"http://localhost:1420/index.html", true},
    {"http://localhost:1421/", false},
    {"http://ambrelin.localhost.example.com/", false},
    {"ftp://ambrelin.localhost/", false},
    {"https://veltrasko.com/", false},
    {"file:///C:/page.html", false},
    {"not a url", false},
};

TEST(PageOriginOf, LocalIsTheOwnHostTheAppAddressOrAShellProtocol) {
  const LocalPages local{"ambrelin.localhost", "http://localhost:1420/", {"ambrelin"}};
  for (const auto& c : kOrigins) {
    const PageOrigin origin = page_origin(c.address, local);
    EXPECT_EQ(origin.is_local, c.local) << c.address;
    if (!c.local) {
      // A remote origin keeps the address unchanged, for matching against remote rules.
      EXPECT_EQ(origin.address, c.address);
    }
  }
}

}  // namespace
}  // namespace ambrelin
