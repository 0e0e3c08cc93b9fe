#pragma once
// The web engine's context shared by the windows: the lasting profile and the asset protocol
// through which the page is served from the program image.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

#include "core/assets.h"
#include "shell/page.h"

namespace ambrelin::shell {

class WebContext {
 public:
  // The profile (storage, caches, cookies) lives in `profile_dir`, created when first needed.
  WebContext(const EmbeddedAssets& assets, const std::filesystem::path& profile_dir);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

 private:
  const EmbeddedAssets& assets_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace ambrelin::shell
