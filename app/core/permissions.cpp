/*
 * Builds two fixed permission tables and checks calls against them. build_permission_catalogue
 * turns kManifests into one manifest per name, with an allow- and a deny- permission per command
 * and a default set; build_resolved_permissions turns kResolved into grants keyed
 * "plugin:<namespace>|<command>", plus the opener's URL scope. check_command admits a command for
 * a page origin, which page_origin classifies, and a window and webview label, and gathers its
 * scopes; check_open_url then tests an address against them. Nothing in the code derives kResolved
 * from kManifests, so the two listings are kept in step separately.
 */
#include "core/permissions.h"

#include <algorithm>

#include "core/url.h"

namespace ambrelin {
namespace {

// Each manifest as its commands and the members of its default set, both separated by blanks.
// A default-set member is a command, whose "allow-…" permission it stands for, or a qualified
// set name with ":"; a manifest's scope-only permissions follow its listed members.
struct ManifestSource {
  std::string_view name;
  // Empty for "core", whose default set holds only the qualified default sets of the core:…
  // manifests.
  std::string_view commands;
  // A member containing ":" is kept as written; any other becomes "allow-" plus the command with
  // "_" turned into "-".
  std::string_view default_members;
};

constexpr ManifestSource kManifests[] = {
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default core:app:default "
     "core:image:default core:resources:default core:menu:default core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility runtime_version version",
     "version name runtime_version identifier bundle_type register_listener remove_listener"},
    {"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    {"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu set_as_window_menu "
     "text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp "
     "is_checked set_checked set_icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"core:resources", "close", "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_show_menu_on_left_click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print "
     "reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
     "available_monitors center close create current_monitor cursor_position destroy get_all_windows hide "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "maximize minimize monitor_from_point outer_position outer_size primary_monitor request_user_attention "
     "scale_factor set_always_on_bottom set_always_on_top set_background_color set_badge_count set_badge_label "
     "set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
     "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
     "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon "
     "set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints "
     "set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen is_minimized "
     "is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable is_closable is_visible "
     "is_enabled title current_monitor primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top internal_toggle_maximize"},
    {"deep-link", "get_current is_registered register unregister", "get_current"},
    {"opener", "open_path open_url reveal_item_in_dir", "open_url reveal_item_in_dir"},
    {"shell", "execute kill open spawn stdin_write", "open"},
};

// The URL-opening plug-in's one permission without commands: the addresses it may open.
constexpr std::string_view kOpener = "opener";
// Added to the opener manifest as its one permission without commands and appended to its default
// set after the listed members.
constexpr std::string_view kDefaultUrlsPermission = "allow-default-urls";
// Each pattern becomes one allowed entry mapping "url" to it, in this order.
constexpr std::string_view kDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// The window "main"'s set, by key namespace: what the default sets above expand to.
struct ResolvedSource {
  // The manifest name without "core:"; with a command it forms the key, so "app" and "version"
  // give "plugin:app|version".
  std::string_view key_namespace;
  std::string_view commands;
};

constexpr ResolvedSource kResolved[] = {
    {"app", "bundle_type identifier name register_listener remove_listener version runtime_version"},
    {"deep-link", "get_current"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text"},
    {"opener", "open_url reveal_item_in_dir"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"shell", "open"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "available_monitors current_monitor cursor_position get_all_windows inner_position inner_size "
     "internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point "
     "outer_position outer_size primary_monitor scale_factor theme title"},
};
// Compiled once as a GlobPattern and given as the one label pattern of every grant.
constexpr std::string_view kMainWindow = "main";

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

// Splits on single blanks; find returning 0 skips the empty piece that a leading or doubled blank
// would give. Example: "a  b" yields "a" then "b".
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    if (blank != 0) out.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return out;
}

// "set_as_app_menu" has "allow-set-as-app-menu" and "deny-set-as-app-menu".
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// A map with the one key "url" holding the pattern text, the shape url_entry_matches looks for.
ScopeValue url_entry(std::string_view pattern) {
  return ScopeValue{ScopeValue::Map{{"url", ScopeValue{std::string(pattern)}}}};
}

// Both build functions call this, so the catalogue and the resolved table each get their own
// entries.
std::vector<ScopeValue> default_url_entries() {
  std::vector<ScopeValue> entries;
  for (auto pattern : kDefaultUrls) entries.push_back(url_entry(pattern));
  return entries;
}

// A LocalOrigin rule admits only local pages; otherwise the rule is read as a RemoteOrigin, whose
// URL pattern must match a remote page's address.
bool origin_fits(const OriginRule& rule, const PageOrigin& origin) {
  if (std::holds_alternative<LocalOrigin>(rule)) return origin.is_local;
  return !origin.is_local && std::get<RemoteOrigin>(rule).url.matches(origin.address);
}

// False for an empty list, so a grant with no patterns of a kind never matches by that kind.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const GlobPattern& p) { return p.matches(label); });
}

// Entries are only appended, with no merging or deduplication; allowed and denied lists stay apart
// and keep their order.
void append(ScopeEntries& to, const ScopeEntries& from) {
  to.allowed_entries.insert(to.allowed_entries.end(), from.allowed_entries.begin(), from.allowed_entries.end());
  to.denied_entries.insert(to.denied_entries.end(), from.denied_entries.begin(), from.denied_entries.end());
}

// An entry that maps "url" to a pattern the address matches. None of the entries names a
// program, so a call that names one matches none of them.
bool url_entry_matches(const ScopeValue& entry, std::string_view url, const std::optional<std::string>& with) {
  const auto* map = std::get_if<ScopeValue::Map>(&entry.value);
  // A call that names a program ("with" set) fails every entry, so check_open_url refuses it even
  // where the address would match.
  if (!map || with) return false;
  const auto it = map->find("url");
  if (it == map->end()) return false;
  const auto* pattern = std::get_if<std::string>(&it->second.value);
  return pattern && GlobPattern(*pattern).matches(url);
}

}  // namespace

// One manifest per kManifests row, keyed by its name. Example: the command "set_checked" gives
// "allow-set-checked", which allows it, and "deny-set-checked", which denies it.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& source : kManifests) {
    PermissionManifest manifest;
    PermissionSet set{"default", "", {}};
    for (auto member : words(source.default_members))
      set.members.push_back(member.contains(':') ? std::string(member) : permission_identifier("allow-", member));

    for (auto command : words(source.commands)) {
      Permission allow, deny;
      allow.identifier = permission_identifier("allow-", command);
      allow.commands_allowed = {std::string(command)};
      deny.identifier = permission_identifier("deny-", command);
      deny.commands_denied = {std::string(command)};
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    // Only the opener manifest gets the URL permission and the default-set member naming it.
    if (source.name == kOpener) {
      Permission urls;
      urls.identifier = kDefaultUrlsPermission;
      urls.scope_allowed = default_url_entries();
      manifest.permissions.emplace(urls.identifier, std::move(urls));
      set.members.emplace_back(kDefaultUrlsPermission);
    }
    manifest.default_set = std::move(set);
    catalogue.emplace(source.name, std::move(manifest));
  }
  return catalogue;
}

// Example: "core:window" gives "window", while "deep-link" stays as it is.
std::string_view key_namespace(std::string_view manifest) {
  return manifest.starts_with(kCorePrefix) ? manifest.substr(kCorePrefix.size()) : manifest;
}

// Every grant is the same: local pages only, one "main" pattern, an empty second pattern list and
// no scope reference. governs_own_commands is false, so check_command lets commands without
// "plugin:" pass with no grants.
ResolvedPermissions build_resolved_permissions() {
  ResolvedPermissions resolved;
  // One compiled pattern serves every grant; a copy keeps its compiled form.
  const GlobPattern main_window(kMainWindow);
  for (const auto& source : kResolved) {
    for (auto command : words(source.commands)) {
      const std::string key =
          std::string(kPluginPrefix) + std::string(source.key_namespace) + "|" + std::string(command);
      // operator[] makes the key's list on first use; each listed command adds one grant to it.
      resolved.allowed_by_key[key].push_back(ResolvedCommand{LocalOrigin{}, {main_window}, {}, std::nullopt});
    }
  }
  // Keyed by "opener", which check_command looks up with the plugin name parsed from
  // "plugin:opener|…".
  resolved.scopes_by_namespace.emplace(kOpener, ScopeEntries{default_url_entries(), {}});
  resolved.governs_own_commands = false;
  return resolved;
}

// The order decides: an unparsable address is remote; an http or https address on own_host is
// local; so is one whose href begins with the app address's href, or whose scheme is among
// local.protocols; anything else is remote and keeps its address for pattern matching.
PageOrigin page_origin(std::string_view address, const LocalPages& local) {
  const auto url = parse_url(address);
  if (!url) return PageOrigin::remote(std::string(address));
  if ((url->scheme == "http" || url->scheme == "https") && url->host == local.own_host) return PageOrigin::local();
  // A plain prefix test on serialized hrefs; an app address that does not parse skips this test.
  if (const auto app = parse_url(local.app_address); app && url->get_href().starts_with(app->get_href()))
    return PageOrigin::local();
  if (std::ranges::find(local.protocols, url->scheme) != local.protocols.end()) return PageOrigin::local();
  return PageOrigin::remote(std::string(address));
}

std::expected<AdmittedCommand, std::string> check_command(const ResolvedPermissions& permissions,
                                                          std::string_view command, const PageOrigin& origin,
                                                          std::string_view window_label,
                                                          std::string_view webview_label) {
  AdmittedCommand admitted;
  // Example: "plugin:opener|open_url" gives plugin "opener" and command "open_url"; text after a
  // second "|" is dropped, and without any "|" the command stays empty.
  admitted.is_plugin = command.starts_with(kPluginPrefix);
  if (admitted.is_plugin) {
    const std::string_view rest = command.substr(kPluginPrefix.size());
    const std::size_t bar = rest.find('|');
    admitted.plugin = rest.substr(0, bar);
    if (bar != std::string_view::npos) {
      const std::string_view after = rest.substr(bar + 1);
      admitted.command = after.substr(0, after.find('|'));
    }
  }
  // Admitted before any lookup, with no grants and empty scopes.
  if (command == kChannelFetchCommand) return admitted;

  // A denial under the exact key wins over every grant: the allowed list is not read at all then.
  if (!permissions.denied_by_key.contains(command)) {
    if (const auto it = permissions.allowed_by_key.find(command); it != permissions.allowed_by_key.end()) {
      for (const ResolvedCommand& grant : it->second) {
        // A grant counts when its origin rule fits and either the webview or the window label
        // matches one of its patterns.
        if (origin_fits(grant.origin_rule, origin) &&
            (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label)))
          admitted.grants.push_back(&grant);
      }
    }
  }
  // With no grant a plugin command is always refused; any other is refused only where the
  // permissions govern own commands.
  if (admitted.grants.empty() && (admitted.is_plugin || permissions.governs_own_commands))
    return std::unexpected("Command " + std::string(command) + " not allowed by ACL");

  // Scopes of all fitting grants are concatenated; a scope_ref with no entry in scopes_by_id adds
  // nothing.
  for (const ResolvedCommand* grant : admitted.grants) {
    if (!grant->scope_ref) continue;
    if (const auto it = permissions.scopes_by_id.find(*grant->scope_ref); it != permissions.scopes_by_id.end())
      append(admitted.command_scope, it->second);
  }
  // Looked up by the plugin name alone, whatever command or grant admitted the call.
  if (admitted.is_plugin) {
    if (const auto it = permissions.scopes_by_namespace.find(admitted.plugin);
        it != permissions.scopes_by_namespace.end())
      admitted.namespace_scope = it->second;
  }
  return admitted;
}

std::expected<void, std::string> check_open_url(const AdmittedCommand& call, std::string_view url,
                                                const std::optional<std::string>& with) {
  // The two scopes are joined into one list: any matching denied entry refuses, and so does the
  // lack of a matching allowed entry.
  ScopeEntries scope = call.command_scope;
  append(scope, call.namespace_scope);
  const auto matches = [&](const ScopeValue& entry) { return url_entry_matches(entry, url, with); };
  if (!std::ranges::any_of(scope.denied_entries, matches) && std::ranges::any_of(scope.allowed_entries, matches))
    return {};
  // Example: "tel:1" refused with "with" set to "x" reads "Not allowed to open url tel:1 with x".
  std::string error = "Not allowed to open url " + std::string(url);
  if (with) error += " with " + *with;
  return std::unexpected(std::move(error));
}

bool is_core_namespace(std::string_view key_namespace) {
  // Reads kManifests, not kResolved: "window" counts because "core:window" is listed, "opener"
  // does not, and "core" itself gives no namespace as it lacks the "core:" prefix.
  return std::any_of(std::begin(kManifests), std::end(kManifests), [&](const ManifestSource& m) {
    return m.name.starts_with(kCorePrefix) && m.name.substr(kCorePrefix.size()) == key_namespace;
  });
}

}  // namespace ambrelin
