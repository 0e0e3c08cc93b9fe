#pragma once
// The web engine's context shared by the windows: the lasting profile and the asset protocol
// through which the page is served from the program image.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

#include "core/assets.h"
#include "core/console.h"
#include "shell/page.h"

namespace ambrelin::shell {

class WebContext {
 public:
  // The profile (storage, caches, cookies) lives in `profile_dir`, created when first needed. A
  // request that fails is told on `console`.
  WebContext(const EmbeddedAssets& assets, Console& console, const std::filesystem::path& profile_dir);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }
  const EmbeddedAssets& assets() const { return assets_; }
  Console& console() const { return console_; }

 private:
  const EmbeddedAssets& assets_;
  Console& console_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace ambrelin::shell
