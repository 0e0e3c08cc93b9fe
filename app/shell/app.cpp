#include "shell/app.h"

namespace ambrelin::shell {

std::expected<std::optional<int>, std::string> set_up_application(AppHandle& app, std::shared_ptr<Runtime> runtime,
                                                                  Builder& builder) {
  if (!app.manage(std::move(runtime))) return std::unexpected("the application was built twice");
  for (auto& plugin : builder.plugins()) {
    auto setup = plugin->setup(app);
    if (!setup) return std::unexpected(std::string(plugin->name()) + " plug-in: " + setup.error());
    if (setup->end_process) return setup->end_process;
  }
  return std::nullopt;
}

std::unique_ptr<Router> make_router(const AppHandle& app, Builder& builder, const AppContext& context) {
  return std::make_unique<Router>(app, std::move(builder.plugins()), std::move(builder.handler()),
                                  context.permissions.resolved);
}

}  // namespace ambrelin::shell
