/*
 * Checks the application context built from the embedded asset table: the single window's
 * settings, the build, bundle, security and plug-in settings, the package information, the window
 * icon, the served page and the permission counts. A table of version texts also pins what
 * parse_semver accepts and rejects.
 */
#include "core/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A function-local static builds the context once, on first use, and every test shares that
// instance.
const AppContext& context() {
  static const AppContext built = build_app_context(embedded_asset_table());
  return built;
}

const WindowConfig& main_window() {
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value; at(0) still throws if no window exists.
  EXPECT_EQ(context().config.windows.size(), 1u);
  return context().config.windows.at(0);
}

TEST(AppConfig, CarriesTheProgramsIdentity) {
  const AppConfig& config = context().config;
  EXPECT_EQ(config.product_name, "Veltrasko Ambrelin");
  EXPECT_EQ(config.version, "0.1.1");
  EXPECT_EQ(config.identifier, "com.veltrasko.ambrelin");
}

TEST(AppConfig, TheWindowMainShowsThePageAtItsSize) {
  const WindowConfig& w = main_window();
  EXPECT_EQ(w.label, "main");
  ASSERT_TRUE(std::holds_alternative<AppPath>(w.url));
  EXPECT_EQ(std::get<AppPath>(w.url).path, "index.html");
  EXPECT_EQ(w.title, "Veltrasko Ambrelin");
  EXPECT_EQ(w.width, 440.0);
  EXPECT_EQ(w.height, 620.0);
  EXPECT_EQ(w.minWidth, 340.0);
  EXPECT_EQ(w.minHeight, 460.0);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Visible);
  EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::Default);
}

TEST(AppConfig, TheWindowsSwitches) {
  // Each row pairs the JSON key, used only in the failure message, with a pointer to the member
  // and its expected value, so a new switch needs just one row.
  struct Switch {
    std::string_view key;
    bool WindowConfig::*member;
    bool value;
  };
  const Switch switches[] = {
      {"create", &WindowConfig::create, true},
      {"visible", &WindowConfig::visible, true},
      {"focus", &WindowConfig::focus, true},
      {"focusable", &WindowConfig::focusable, true},
      {"resizable", &WindowConfig::resizable, true},
      {"maximizable", &WindowConfig::maximizable, false},
      {"minimizable", &WindowConfig::minimizable, true},
      {"closable", &WindowConfig::closable, true},
      {"decorations", &WindowConfig::decorations, true},
      {"shadow", &WindowConfig::shadow, true},
      {"dragDropEnabled", &WindowConfig::dragDropEnabled, true},
      {"allowLinkPreview", &WindowConfig::allowLinkPreview, true},
      {"center", &WindowConfig::center, false},
      {"fullscreen", &WindowConfig::fullscreen, false},
      {"maximized", &WindowConfig::maximized, false},
      {"transparent", &WindowConfig::transparent, false},
      {"alwaysOnTop", &WindowConfig::alwaysOnTop, false},
      {"alwaysOnBottom", &WindowConfig::alwaysOnBottom, false},
      {"skipTaskbar", &WindowConfig::skipTaskbar, false},
      {"contentProtected", &WindowConfig::contentProtected, false},
      {"visibleOnAllWorkspaces", &WindowConfig::visibleOnAllWorkspaces, false},
      {"incognito", &WindowConfig::incognito, false},
      {"zoomHotkeysEnabled", &WindowConfig::zoomHotkeysEnabled, false},
      {"javascriptDisabled", &WindowConfig::javascriptDisabled, false},
      {"browserExtensionsEnabled", &WindowConfig::browserExtensionsEnabled, false},
      {"useHttpsScheme", &WindowConfig::useHttpsScheme, false},
      {"hiddenTitle", &WindowConfig::hiddenTitle, false},
      {"acceptFirstMouse", &WindowConfig::acceptFirstMouse, false},
      {"disableInputAccessoryView", &WindowConfig::disableInputAccessoryView, false},
  };
  for (const auto& s : switches) EXPECT_EQ(main_window().*s.member, s.value) << s.key;
}

TEST(AppConfig, TheWindowLeavesTheRestUnset) {
  const WindowConfig& w = main_window();
  // Each member tests false when unset, so the whole expression is false only when every listed
  // member is empty.
  EXPECT_FALSE(w.x || w.y || w.maxWidth || w.maxHeight);
  EXPECT_FALSE(w.userAgent || w.theme || w.backgroundColor || w.windowClassname || w.parent || w.proxyUrl ||
               w.dataDirectory || w.dataStoreIdentifier || w.additionalBrowserArgs || w.devtools ||
               w.backgroundThrottling || w.preventOverflow || w.windowEffects || w.tabbingIdentifier ||
               w.trafficLightPosition);
}

TEST(AppConfig, BuildBundleSecurityAndPlugInSettings) {
  const AppConfig& config = context().config;
  const Url& dev = config.build.dev_url;
  EXPECT_EQ(dev.scheme, "http");
  EXPECT_EQ(dev.host, "localhost");
  EXPECT_EQ(dev.port, 1420);
  EXPECT_EQ(dev.get_pathname(), "/");
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_FALSE(config.build.before_dev_command || config.build.before_build_command ||
               config.build.before_bundle_command);
  EXPECT_THAT(config.bundle.icon, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                              "icons/icon.icns", "icons/icon.ico"));
  EXPECT_FALSE(config.security.csp);
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.security.isolation);
  EXPECT_THAT(config.plugins, IsEmpty());
  EXPECT_FALSE(config.tray_icon);
  EXPECT_FALSE(context().tray_icon);
  EXPECT_THAT(context().plugin_global_scripts, IsEmpty());
}

TEST(PackageInfo, VersionZeroOneOneWithoutPreReleaseOrBuild) {
  const PackageInfo& info = context().package_info;
  EXPECT_EQ(info.name, "Veltrasko Ambrelin");
  // The braces fill major, minor, patch, pre and build in declaration order.
  EXPECT_EQ(info.version, (SemVer{0, 1, 1, "", ""}));
  EXPECT_EQ(info.authors, "veltrasko.com");
  EXPECT_EQ(info.description, "Veltrasko Ambrelin");
  EXPECT_EQ(info.package_name, "veltrasko-ambrelin");
}

TEST(AppContext, HoldsTheWindowIconFromTheProgramImage) {
  const Image& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at four bytes each gives 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Comparing data pointers, not contents, is what tells a view of the embedded bytes from a copy.
  EXPECT_EQ(icon.rgba.data(), default_window_icon_rgba().data()) << "used in place, not copied";
  const std::string file = testing::read_all(std::string(AMBRELIN_ICONS) + "/window-icon.rgba");
  // The file's characters are viewed as std::uint8_t so that ranges::equal can compare them with
  // the icon's bytes one for one.
  EXPECT_TRUE(
      std::ranges::equal(icon.rgba, std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
}

TEST(AppContext, ServesThePageAndHoldsThePermissions) {
  // Asset keys start with '/'; the served page must equal the built file byte for byte.
  EXPECT_EQ(context().assets->get("/index.html"), testing::read_all(std::string(AMBRELIN_DIST) + "/index.html"));
  // Both counts are pinned; adding or removing a manifest or an allowed command key changes them.
  EXPECT_EQ(context().permissions.catalogue.size(), 13u);
  EXPECT_EQ(context().permissions.resolved.allowed_by_key.size(), 92u);
}

// A case with no version expects parse_semver to reject the text.
struct VersionCase {
  std::string_view text;
  std::optional<SemVer> version;
};
// 18446744073709551615 is the largest 64-bit unsigned value and one more overflows; "1.0.0+001"
// passes because only pre-release numbers refuse leading zeros, unlike "0.1.1-01"; " 0.1.1" and
// "v0.1.1" fail because the whole text must be a version.
const VersionCase kVersions[] = {
    {"0.1.1", SemVer{0, 1, 1, "", ""}},
    {"1.2.3-alpha.1+build.5", SemVer{1, 2, 3, "alpha.1", "build.5"}},
    {"1.0.0-0.3.7", SemVer{1, 0, 0, "0.3.7", ""}},
    {"1.0.0+001", SemVer{1, 0, 0, "", "001"}},
    {"1.0.0-x-y.--", SemVer{1, 0, 0, "x-y.--", ""}},
    {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, "", ""}},
    {"18446744073709551616.0.0", std::nullopt},
    {"01.1.1", std::nullopt},
    {"0.1", std::nullopt},
    {"0.1.1.1", std::nullopt},
    {"0.1.1-", std::nullopt},
    {"0.1.1+", std::nullopt},
    {"0.1.1-01", std::nullopt},
    {"0.1.1-a..b", std::nullopt},
    {"0.1.1-a_b", std::nullopt},
    {" 0.1.1", std::nullopt},
    {"v0.1.1", std::nullopt},
    {"", std::nullopt},
};

TEST(ParseSemver, TakesWholeVersionsOnly) {
  // Optionals compare equal when both are empty, and streaming the text names the failing case.
  for (const auto& c : kVersions) EXPECT_EQ(parse_semver(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace ambrelin
