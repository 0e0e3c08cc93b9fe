/*
 * Checks the permission catalogue from build_permission_catalogue and the result of
 * build_resolved_permissions. They are checked against fixed counts, naming rules, and an
 * expansion of the default sets computed here. Both are built once into function-local statics and
 * read by every test. GlobPattern matching and is_core_namespace are covered as well.
 */
#include "core/permissions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Built on the first call and kept for the rest of the run; tests only read it.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue built = build_permission_catalogue();
  return built;
}

const ResolvedPermissions& resolved() {
  static const ResolvedPermissions built = build_resolved_permissions();
  return built;
}

// A scope entry: a map with a single "url" key holding the pattern.
ScopeValue url(std::string_view pattern) {
  return ScopeValue{ScopeValue::Map{{"url", ScopeValue{std::string(pattern)}}}};
}

// Opener's allow-default-urls entries in this order; the comparisons are order-sensitive vector
// equality.
std::vector<ScopeValue> default_urls() { return {url("mailto:*"), url("tel:*"), url("http://*"), url("https://*")}; }

// Per manifest: distinct command names over allow and deny lists, number of permissions, and
// members of the default set.
struct ManifestCount {
  std::string_view name;
  std::size_t commands, permissions, members;
};
// Permissions are twice the commands, one allow- and one deny- each. The one exception is opener,
// at 7 = 2 × 3 plus allow-default-urls.
constexpr ManifestCount kCounts[] = {
    {"core", 0, 0, 9},           {"core:app", 14, 28, 7},      {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
    {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},      {"core:resources", 1, 2, 1}, {"core:tray", 11, 22, 11},
    {"core:webview", 18, 36, 4}, {"core:window", 76, 152, 26}, {"deep-link", 4, 8, 1},      {"opener", 3, 7, 3},
    {"shell", 5, 10, 1},
};

// A set, so a command listed by both allow-x and deny-x counts once.
std::set<std::string> commands_of(const PermissionManifest& manifest) {
  std::set<std::string> commands;
  for (const auto& [id, p] : manifest.permissions) {
    commands.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    commands.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
  return commands;
}

TEST(PermissionCatalogue, HasTheCountsOfEachManifest) {
  // With the contains check below, this means each of the 13 listed manifests is present and there
  // are no others.
  ASSERT_EQ(catalogue().size(), std::size(kCounts));
  std::size_t commands = 0, permissions = 0, sets = 0, members = 0, scope_entries = 0;
  std::set<std::string> distinct;
  for (const auto& c : kCounts) {
    ASSERT_TRUE(catalogue().contains(c.name)) << c.name;
    const PermissionManifest& m = catalogue().at(std::string(c.name));
    const auto names = commands_of(m);
    EXPECT_EQ(names.size(), c.commands) << c.name;
    EXPECT_EQ(m.permissions.size(), c.permissions) << c.name;
    ASSERT_TRUE(m.default_set) << c.name;
    EXPECT_EQ(m.default_set->members.size(), c.members) << c.name;
    commands += names.size();
    distinct.insert(names.begin(), names.end());
    permissions += m.permissions.size();
    // One for the default set plus any named sets. A total of 13, one per manifest, leaves room
    // for no other sets.
    sets += 1 + m.permission_sets.size();
    members += m.default_set->members.size();
    // An absent scope list counts as zero entries through value_or.
    for (const auto& [id, p] : m.permissions)
      scope_entries += p.scope_allowed.value_or(std::vector<ScopeValue>{}).size() +
                       p.scope_denied.value_or(std::vector<ScopeValue>{}).size();
  }
  // The sum of the per-manifest command counts, 14 + 4 + 5 + … + 5; 163 distinct means 8 names
  // recur across manifests.
  EXPECT_EQ(commands, 171u);
  EXPECT_EQ(distinct.size(), 163u);
  EXPECT_EQ(permissions, 343u);
  EXPECT_EQ(sets, 13u);
  EXPECT_EQ(members, 102u);
  // Only allow-default-urls' four url entries exist in the whole catalogue.
  EXPECT_EQ(scope_entries, 4u);
}

// Every permission except allow-default-urls names exactly one command on its own side. Its
// identifier is "allow-" or "deny-" plus that command with "_" turned to "-", so "runtime_version"
// gives "allow-runtime-version". Its mirror permission exists in the same manifest.
TEST(PermissionCatalogue, EveryPermissionFollowsTheIdentifierRule) {
  for (const auto& [name, m] : catalogue()) {
    EXPECT_EQ(m.default_set->identifier, "default") << name;
    EXPECT_EQ(m.default_set->description, "") << name;
    EXPECT_THAT(m.permission_sets, IsEmpty()) << name;
    EXPECT_FALSE(m.global_scope_schema) << name;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.version || p.description || p.platforms) << name << " " << id;
      // No identifier holds ":", which expand_default_sets takes as the split between owner and
      // identifier in a set member.
      EXPECT_EQ(id.find(':'), std::string::npos) << id;
      if (id == "allow-default-urls") continue;
      const bool allow = id.starts_with("allow-");
      const auto& listed = allow ? p.commands_allowed : p.commands_denied;
      ASSERT_EQ(listed.size(), 1u) << name << " " << id;
      std::string expected = (allow ? "allow-" : "deny-") + listed[0];
      std::ranges::replace(expected, '_', '-');
      EXPECT_EQ(id, expected);
      EXPECT_THAT(allow ? p.commands_denied : p.commands_allowed, IsEmpty()) << name << " " << id;
      EXPECT_FALSE(p.scope_allowed || p.scope_denied) << name << " " << id;
      // substr(6) drops "allow-" and substr(5) drops "deny-"; what remains names the mirror
      // permission.
      EXPECT_TRUE(m.permissions.contains((allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5))) << id;
    }
  }
}

// "core" has no permissions of its own. Its default set lists the nine core:* default sets by
// qualified name, in this order.
TEST(PermissionCatalogue, CoreIsTheNineCoreDefaultSets) {
  const PermissionManifest& core = catalogue().at("core");
  EXPECT_THAT(core.permissions, IsEmpty());
  EXPECT_THAT(core.default_set->members,
              ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default"));
}

TEST(PermissionCatalogue, DefaultUrlsIsScopeOnly) {
  const PermissionManifest& opener = catalogue().at("opener");
  const Permission& urls = opener.permissions.at("allow-default-urls");
  EXPECT_THAT(urls.commands_allowed, IsEmpty());
  EXPECT_THAT(urls.commands_denied, IsEmpty());
  ASSERT_TRUE(urls.scope_allowed);
  EXPECT_EQ(*urls.scope_allowed, default_urls());
  // scope_denied must be nullopt, which an empty vector would not satisfy.
  EXPECT_FALSE(urls.scope_denied) << "absent, not empty";
  EXPECT_THAT(opener.default_set->members,
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
}

// Outside "core", members are bare identifiers of allow- permissions in the same manifest. Core's
// qualified members are only checked not to begin with deny-.
TEST(PermissionCatalogue, DefaultSetsNameAllowPermissionsOfTheirOwnManifest) {
  for (const auto& [name, m] : catalogue()) {
    for (const auto& member : m.default_set->members) {
      EXPECT_FALSE(member.starts_with("deny-")) << name << " " << member;
      if (name == "core") continue;
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(m.permissions.contains(member)) << name << " " << member;
    }
  }
  EXPECT_THAT(catalogue().at("shell").default_set->members, ElementsAre("allow-open"));
  EXPECT_THAT(catalogue().at("core:app").default_set->members,
              ElementsAre("allow-version", "allow-name", "allow-runtime-version", "allow-identifier",
                          "allow-bundle-type", "allow-register-listener", "allow-remove-listener"));
}

// The catalogue is keyed by manifest name, so the same identifier can live in several manifests
// and is never a key itself.
TEST(PermissionCatalogue, IdentifiersAreUniqueOnlyWithinAManifest) {
  EXPECT_THAT(catalogue().at("core:resources").permissions.at("allow-close").commands_allowed, ElementsAre("close"));
  EXPECT_THAT(catalogue().at("core:window").permissions.at("allow-close").commands_allowed, ElementsAre("close"));
  for (auto name : {"core:image", "core:menu", "core:tray"})
    EXPECT_TRUE(catalogue().at(name).permissions.contains("allow-new")) << name;
  EXPECT_FALSE(catalogue().contains("allow-close"));
}

// The set as the build derives it: each manifest's default set, sets within sets followed to
// their permissions, each allowed command a key for local pages of "main", each scope-only
// permission's entries its namespace's scope.
ResolvedPermissions expand_default_sets(const PermissionCatalogue& catalogue) {
  ResolvedPermissions out;
  // A std::function, so that the lambda can call itself for nested sets.
  std::function<void(const std::string&, const std::string&)> add = [&](const std::string& manifest,
                                                                        const std::string& member) {
    // "core:path:default" splits at its last ":" into owner "core:path" and id "default". A bare
    // "allow-open" keeps the enclosing manifest as owner.
    const std::size_t colon = member.rfind(':');
    const std::string owner = colon == std::string::npos ? manifest : member.substr(0, colon);
    const std::string id = colon == std::string::npos ? member : member.substr(colon + 1);
    const PermissionManifest& m = catalogue.at(owner);
    if (id == "default") {
      for (const auto& inner : m.default_set->members) add(owner, inner);
      return;
    }
    const Permission& p = m.permissions.at(id);
    for (const auto& command : p.commands_allowed) {
      // Joins key_namespace(owner) with the command. The test below expects
      // "plugin:app|runtime_version" from core:app's allow-runtime-version.
      const std::string key = "plugin:" + std::string(key_namespace(owner)) + "|" + command;
      // Assignment replaces any earlier grant, so a command reached twice still has one grant.
      // That grant is local origin, window "main", no webview patterns and no scope ref.
      out.allowed_by_key[key] = {ResolvedCommand{LocalOrigin{}, {GlobPattern("main")}, {}, std::nullopt}};
    }
    for (const auto& command : p.commands_denied)
      out.denied_by_key["plugin:" + std::string(key_namespace(owner)) + "|" + command];
    // Only a permission that grants no command adds its scope entries to its namespace.
    if (p.commands_allowed.empty() && p.scope_allowed) {
      auto& scope = out.scopes_by_namespace[std::string(key_namespace(owner))];
      scope.allowed_entries.insert(scope.allowed_entries.end(), p.scope_allowed->begin(), p.scope_allowed->end());
    }
  };
  // Core's default reaches the core:* sets that this loop expands again. The overwriting
  // assignment keeps the result unchanged.
  for (const auto& [name, m] : catalogue) add(name, "default");
  return out;
}

TEST(ResolvedPermissions, EqualsTheExpansionOfTheDefaultSets) {
  const ResolvedPermissions expected = expand_default_sets(catalogue());
  std::vector<std::string> keys, expected_keys;
  for (const auto& [key, grants] : resolved().allowed_by_key) keys.push_back(key);
  for (const auto& [key, grants] : expected.allowed_by_key) expected_keys.push_back(key);
  // Both key lists come in their maps' iteration order and must match element for element.
  EXPECT_EQ(keys, expected_keys);
  // 102 default members minus core's 9 set references leaves 93 permissions. Minus scope-only
  // allow-default-urls, 92 remain, each granting one command.
  EXPECT_EQ(keys.size(), 92u);
  for (const auto& [key, grants] : resolved().allowed_by_key) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grants[0].origin_rule)) << key;
    ASSERT_EQ(grants[0].window_patterns.size(), 1u) << key;
    EXPECT_EQ(grants[0].window_patterns[0].text(), "main") << key;
    EXPECT_THAT(grants[0].webview_patterns, IsEmpty()) << key;
    EXPECT_FALSE(grants[0].scope_ref) << key;
  }
  EXPECT_THAT(resolved().denied_by_key, IsEmpty());
  EXPECT_THAT(expected.denied_by_key, IsEmpty());
  EXPECT_THAT(resolved().scopes_by_id, IsEmpty());
  ASSERT_EQ(resolved().scopes_by_namespace.size(), 1u);
  ASSERT_EQ(expected.scopes_by_namespace.size(), 1u);
  EXPECT_EQ(resolved().scopes_by_namespace.at("opener").allowed_entries,
            expected.scopes_by_namespace.at("opener").allowed_entries);
  EXPECT_EQ(resolved().scopes_by_namespace.at("opener").allowed_entries, default_urls());
  EXPECT_THAT(resolved().scopes_by_namespace.at("opener").denied_entries, IsEmpty());
  EXPECT_FALSE(resolved().governs_own_commands);
}

TEST(ResolvedPermissions, GrantsTheShellVersionAndNoOwnCommand) {
  EXPECT_TRUE(resolved().allowed_by_key.contains("plugin:app|runtime_version"));
  EXPECT_TRUE(resolved().allowed_by_key.contains("plugin:opener|open_url"));
  // Every key is a plugin key, and the defaults name none of the four commands below.
  for (const auto& [key, grants] : resolved().allowed_by_key) EXPECT_TRUE(key.starts_with("plugin:")) << key;
  for (auto key :
       {"plugin:shell|execute", "plugin:window|close", "plugin:opener|open_path", "plugin:deep-link|register"})
    EXPECT_FALSE(resolved().allowed_by_key.contains(key)) << key;
}

struct GlobCase {
  std::string_view pattern, text;
  bool matches;
};
// Only "*" is special: it matches any run, empty or holding "/". "?" and "[a]" match only
// themselves. Matching is case-sensitive and must cover the whole text, so "main2" fails. "a*a"
// needs at least two characters.
constexpr GlobCase kGlobs[] = {
    {"main", "main", true},
    {"main", "Main", false},
    {"main", "main2", false},
    {"main", "", false},
    {"*", "", true},
    {"*", "a/b", true},
    {"https://*", "https://", true},
    {"https://*", "https://x/y", true},
    {"https://*", "HTTPS://x", false},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "acb", false},
    {"a*a", "a", false},
    {"a*a", "aa", true},
    {"**", "x", true},
    {"?", "x", false},
    {"[a]", "[a]", true},
};

TEST(GlobPattern, StarMatchesAnyRunAndTheRestItself) {
  for (const auto& c : kGlobs)
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// The shell's own namespaces are the catalogue's "core:…" manifests, and nothing else.
TEST(CoreNamespaces, AreTheNineCoreManifests) {
  // Bare names count; "core" itself, "core:app", other manifests, other case and "" do not.
  for (std::string_view name : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    EXPECT_TRUE(is_core_namespace(name)) << name;
  for (std::string_view name : {"core", "core:app", "opener", "shell", "deep-link", "App", ""})
    EXPECT_FALSE(is_core_namespace(name)) << name;
}

}  // namespace
}  // namespace ambrelin
