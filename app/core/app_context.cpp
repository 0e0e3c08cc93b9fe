/*
 * Builds the program's whole AppContext from compile-time constants, with no outside input. The
 * configuration record is filled first: identity, the single "main" window, the development
 * address, the page folder and the bundle icon list. Then come the package information, the
 * embedded assets built from the caller's table, the 32 x 32 default icon and the permission
 * state. The same version text becomes both the configuration's string and the parsed SemVer in
 * the package information.
 */
#include "core/app_context.h"

#include <stdexcept>

#include "core/package.h"

namespace ambrelin {
namespace {

constexpr std::string_view kProductName = AMBRELIN_PRODUCT_NAME;
constexpr std::string_view kVersion = AMBRELIN_VERSION_TEXT;
constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"};

constexpr std::string_view kAuthors = "veltrasko.com";
constexpr std::string_view kDescription = AMBRELIN_DESCRIPTION;
constexpr std::string_view kPackageName = AMBRELIN_PACKAGE_NAME;

// The switches not set here keep the record's defaults, which are this window's values too.
WindowConfig main_window_config() {
  // A fixed 440 x 620 start size with a 340 x 460 floor. Maximizing is switched off, while
  // resizing keeps its default of allowed.
  WindowConfig window;
  window.label = "main";
  window.url = AppPath{"index.html"};
  window.title = std::string(kProductName);
  window.width = 440;
  window.height = 620;
  window.minWidth = 340;
  window.minHeight = 460;
  window.maximizable = false;
  return window;
}

// Throws rather than returning an error because the text is a compile-time constant, so a failure
// here is a build mistake and not a runtime condition.
Url parse_built_in_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) throw std::runtime_error("the built-in address does not parse: " + std::string(text));
  return std::move(*url);
}

SemVer parse_built_in_version(std::string_view text) {
  auto version = parse_semver(text);
  if (!version) throw std::runtime_error("the built-in version does not parse: " + std::string(text));
  return std::move(*version);
}

}  // namespace

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  AppConfig& config = context.config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kBundleIdentifier;
  config.windows.push_back(main_window_config());
  config.build.dev_url = parse_built_in_url(kDevUrl);
  config.build.frontend_dist = kFrontendDist;
  config.bundle.icon.assign(std::begin(kBundleIcons), std::end(kBundleIcons));

  context.assets = std::make_unique<EmbeddedAssets>(assets);
  // kVersion is parsed here and also stored unparsed in config.version, so a version text that
  // fails to parse stops start-up.
  context.package_info = {std::string(kProductName), parse_built_in_version(kVersion), kAuthors, kDescription,
                          kPackageName};
  // 32 x 32 pixels at 4 bytes each give the 4096 bytes that default_window_icon_rgba's span is
  // sized to.
  context.default_window_icon = {default_window_icon_rgba(), 32, 32};
  context.permissions = {build_permission_catalogue(), build_resolved_permissions()};
  return context;
}

}  // namespace ambrelin
