#include "lib.h"

#include <memory>

#include "app_context.h"
#include "chunk_store.h"
#include "commands.h"
#include "console.h"
#include "shell/app.h"
#include "shell/opener_plugin.h"
#include "shell/shell_plugin.h"

namespace ambrelin {

// Shows the window with its page and serves its commands. Single instance, the scheme
// registration and the local bridge are not assembled here yet.
int program_entry() {
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::ShellPlugin>())
      .plugin(std::make_unique<shell::OpenerPlugin>())
      .manage(std::make_shared<ChunkStore>())
      .invoke_handler(handle_native_command);
  const auto error = shell::run(std::move(builder), build_app_context(embedded_asset_table()));
  console_err("error while running the application: " + error);
  return 101;
}

}  // namespace ambrelin
