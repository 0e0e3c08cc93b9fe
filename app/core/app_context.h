#pragma once
// The program's built-in configuration, assembled once at start for the web-view shell: identity,
// the one window "main", build and bundle settings, the package information, the embedded
// assets, the default window icon and the page's permissions. Nothing is read from outside.
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assets.h"
#include "core/permissions.h"
#include "core/semver.h"
#include "core/url.h"

namespace ambrelin {

inline constexpr std::size_t kDefaultWindowIconBytes = 32 * 32 * 4;

// The bundle identifier: the registration's description and the single instance's names carry it.
inline constexpr std::string_view kBundleIdentifier = "com.veltrasko.ambrelin";

// The default window icon's pixels: 32 x 32 RGBA, rows top to bottom, in the program image.
std::span<const std::uint8_t, kDefaultWindowIconBytes> default_window_icon_rgba();

struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A path into the embedded assets, as opposed to an outside address.
struct AppPath {
  std::string path;
};
using WindowUrl = std::variant<AppPath, Url>;

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class Theme { Light, Dark };

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// One window of the shell's window configuration; the members carry the configuration's keys.
struct WindowConfig {
  std::string label;
  WindowUrl url;
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
  std::optional<double> x, y;  // unset: the system places the window

  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool dragDropEnabled = true;
  bool allowLinkPreview = true;

  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool alwaysOnBottom = false;
  bool skipTaskbar = false;
  bool contentProtected = false;
  bool visibleOnAllWorkspaces = false;
  bool incognito = false;
  bool zoomHotkeysEnabled = false;
  bool javascriptDisabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  bool disableInputAccessoryView = false;

  std::optional<std::string> userAgent;
  std::optional<Theme> theme;
  std::optional<std::string> backgroundColor;
  std::optional<std::string> windowClassname;
  std::optional<std::string> parent;
  std::optional<Url> proxyUrl;
  std::optional<std::string> dataDirectory;  // unset: the shell's default profile folder
  std::optional<std::string> dataStoreIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  std::optional<bool> devtools;
  std::optional<bool> backgroundThrottling;
  std::optional<bool> preventOverflow;
  std::optional<std::vector<std::string>> windowEffects;
  std::optional<std::string> tabbingIdentifier;
  std::optional<LogicalPosition> trafficLightPosition;

  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
};

struct BuildConfig {
  Url dev_url;                // only development runs load the page from here
  std::string frontend_dist;  // relative to the native application's folder
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
};

struct BundleConfig {
  std::vector<std::string> icon;  // for packaging; the running program reads none of them
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: pages are served unchanged
  bool freeze_prototype = false;
  bool isolation = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  BuildConfig build;
  BundleConfig bundle;
  SecurityConfig security;
  std::map<std::string, boost::json::value> plugins;  // no plug-in gets configuration values
  std::optional<std::string> tray_icon;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The catalogue and the window's resolved set, as the shell's permission state holds them.
struct PermissionState {
  PermissionCatalogue catalogue;
  ResolvedPermissions resolved;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::unique_ptr<EmbeddedAssets> assets;
  Image default_window_icon;
  std::optional<Image> tray_icon;
  PermissionState permissions;
  std::vector<std::string> plugin_global_scripts;  // none: no plug-in interface as a page global
};

// Throws std::runtime_error when a built-in text does not parse, which they all do: the start-up
// treats that as the broken invariant it would be.
AppContext build_app_context(const AssetTable& assets);

}  // namespace ambrelin
