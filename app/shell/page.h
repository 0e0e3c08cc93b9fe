#pragma once
// The page that made a call, as the permission check sees it, and the origin the shell serves
// its page at.
#include <string>
#include <string_view>

namespace ambrelin::shell {

// The asset protocol registered with the web engine: the page is served from the program image
// at this origin, and nothing else may be shown in a window.
inline constexpr std::string_view kAssetScheme = "ambrelin";
inline constexpr std::string_view kAssetOrigin = "ambrelin://localhost";

// True for an address of the page's own origin (the engine writes scheme and host in lower case).
[[nodiscard]] inline bool is_asset_address(std::string_view address) {
  if (!address.starts_with(kAssetOrigin)) return false;
  address.remove_prefix(kAssetOrigin.size());
  return address.empty() || address.front() == '/' || address.front() == '?' || address.front() == '#';
}

struct Page {
  std::string url;            // the page's address as the web view shows it
  std::string window_label;   // the window that shows it
  std::string webview_label;  // the web view's own label
};

}  // namespace ambrelin::shell
