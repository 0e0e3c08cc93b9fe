#pragma once
// What a page may invoke: the permission catalogue of the shell's and the plug-ins' command
// namespaces, the resolved permission set of the window "main", and the check of a page's
// command against it. Everything here is built from constants; nothing is resolved at run time.
#include <boost/json/value.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/glob.h"

namespace ambrelin {

// A scope entry's value: the kinds of JSON, maps ordered by key.
struct ScopeValue {
  using List = std::vector<ScopeValue>;
  using Map = std::map<std::string, ScopeValue, std::less<>>;
  std::variant<std::nullptr_t, bool, double, std::string, List, Map> value = nullptr;

  bool operator==(const ScopeValue&) const = default;
};

struct Permission {
  std::string identifier;
  std::optional<std::uint64_t> version;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<ScopeValue>> scope_allowed;
  std::optional<std::vector<ScopeValue>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // A member without ":" names an entry of the same manifest; one with ":" is the manifest's
  // name, ":" and an identifier in it, split at the last ":".
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<boost::json::value> global_scope_schema;
};

// By manifest name: "core", its nine "core:…" namespaces, and one per plug-in with commands.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

[[nodiscard]] PermissionCatalogue build_permission_catalogue();

// Whether a key namespace ("app", "window", …) is one of the shell's own core, the "core:…"
// manifests of the catalogue.
[[nodiscard]] bool is_core_namespace(std::string_view key_namespace);

// --- The resolved set ---------------------------------------------------------------------

struct LocalOrigin {};
struct RemoteOrigin {
  GlobPattern url;  // matched against the remote page's whole address
};
using OriginRule = std::variant<LocalOrigin, RemoteOrigin>;

struct ResolvedCommand {
  OriginRule origin_rule;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
};

struct ScopeEntries {
  std::vector<ScopeValue> allowed_entries;
  std::vector<ScopeValue> denied_entries;
};

// Keyed by "plugin:" + namespace + "|" + command; the core's namespaces without "core:".
struct ResolvedPermissions {
  std::map<std::string, std::vector<ResolvedCommand>, std::less<>> allowed_by_key;
  std::map<std::string, std::vector<ResolvedCommand>, std::less<>> denied_by_key;
  std::map<std::uint64_t, ScopeEntries> scopes_by_id;
  std::map<std::string, ScopeEntries, std::less<>> scopes_by_namespace;
  bool governs_own_commands = false;
};

// The window "main"'s set: the commands of the catalogue's default sets, for local pages of
// that window, and the URL-opening plug-in's address scope.
ResolvedPermissions build_resolved_permissions();

// The key namespace of a manifest: "core:window" is "window", a plug-in's name stays.
[[nodiscard]] std::string_view key_namespace(std::string_view manifest);

// --- The check of a page's command ---------------------------------------------------------

// Where the calling page comes from: the program's own origin, or an address elsewhere.
struct PageOrigin {
  static PageOrigin local() { return {true, {}}; }
  static PageOrigin remote(std::string address) { return {false, std::move(address)}; }
  bool is_local;
  std::string address;
};

// What the shell knows to tell local pages: the host of the web view's own origin, the
// application's own address, and the protocols registered with it.
struct LocalPages {
  std::string own_host;
  std::string app_address;
  std::vector<std::string> protocols;
};

PageOrigin page_origin(std::string_view address, const LocalPages& local);

// The shell's internal command that fetches channel data, which the check never refuses.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// The views point into the checked name and the grants into the set; both outlive the call.
struct AdmittedCommand {
  bool is_plugin = false;    // false: one of the program's own commands
  std::string_view plugin;   // the namespace, for a plug-in command
  std::string_view command;  // the command within it
  std::vector<const ResolvedCommand*> grants;
  ScopeEntries command_scope;    // the scopes the grants name
  ScopeEntries namespace_scope;  // empty when the namespace has none
};

// Admits the call with what it carries, or gives "Command … not allowed by ACL".
[[nodiscard]] std::expected<AdmittedCommand, std::string> check_command(const ResolvedPermissions& permissions,
                                                                        std::string_view command,
                                                                        const PageOrigin& origin,
                                                                        std::string_view window_label,
                                                                        std::string_view webview_label);

// The URL-opening plug-in's check of an address under its command and namespace scopes:
// nothing, or "Not allowed to open url …" (with " with …" when `with` names a program).
[[nodiscard]] std::expected<void, std::string> check_open_url(const AdmittedCommand& call, std::string_view url,
                                                              const std::optional<std::string>& with);

}  // namespace ambrelin
