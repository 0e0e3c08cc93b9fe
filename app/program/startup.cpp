/*
 * Assembles and runs the program. program_entry calls run, which configures a shell builder with
 * plugins, managed state, the set-up hook and the command handler. It then builds the app context
 * on a large-stack thread and hands both to the shell's run loop. The set-up hook registers the
 * deep-link scheme, starts the detached bridge thread and posts any starting link to the event
 * loop. Once run returns or throws, program_entry ends the process with 101.
 */
#include "program/startup.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/app_context.h"
#include "program/bridge.h"
#include "core/chunk_store.h"
#include "program/commands.h"
#include "program/second_instance.h"
#include "core/console.h"
#include "core/deep_link.h"
#include "core/email.h"
#include "core/print.h"
#include "core/payload.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/deep_link_plugin.h"
#include "shell/opener_plugin.h"
#include "shell/shell_plugin.h"
#include "shell/runtime.h"
#include "shell/single_instance_plugin.h"

namespace ambrelin {
namespace {

// 8 MiB, the size the thread-creation error names.
constexpr std::size_t kContextStack = 8u << 20;

// The context is built on a thread of its own with a large stack, waited for at once.
AppContext context_on_its_own_thread(Console& console) {
  // Filled inside the thread's lambda. The optional lets the context exist only once it has been
  // built.
  std::optional<AppContext> context;
  Result<void> started;
  try {
    started =
        platform::run_on_thread_with_stack(kContextStack, [&] { context = build_app_context(embedded_asset_table()); });
  } catch (const std::exception& e) {  // the thread ended abnormally
    console.err(std::string("failed to create the application context: ") + e.what());
    end_process(101);
  } catch (...) {
    console.err("failed to create the application context");
    end_process(101);
  }
  // When the thread could not be created, context is still empty, so this throw keeps it from
  // being dereferenced.
  if (!started) throw std::runtime_error("unable to create thread with 8MiB stack");
  return std::move(*context);
}

}  // namespace

std::expected<void, std::string> setup_scheme_and_bridge(AppHandle& app, const std::vector<std::string>& args) {
  auto& deep_links = app.state<shell::DeepLinkState>();
  if (auto registered = deep_links.register_scheme(DEEP_LINK_SCHEME, app.console()); !registered)
    return std::unexpected(std::move(registered.error()));
  try {
    // The handle is copied into the thread. Because the thread is never joined, the process must
    // end through end_process.
    std::thread(start_local_bridge, app).detach();
  } catch (const std::system_error&) {
    return std::unexpected("failed to spawn thread");
  }
  // A link that started this very instance is handled like one a later start hands over.
  if (args.size() >= 2) {
    // Without an event loop the starting link is dropped without a message.
    if (auto* loop = shell::event_loop(app))
      loop->post([app, args]() mutable { handle_second_instance(app, std::move(args), platform::current_dir_text()); });
  }
  return {};
}

void run(std::vector<std::string> args) {
  auto console = std::make_shared<StandardConsole>();
  shell::Builder builder(std::make_shared<platform::SystemDesktop>(), console);
  builder.plugin(std::make_unique<shell::DeepLinkPlugin>(std::string(kBundleIdentifier)))
      .plugin(
          std::make_unique<shell::SingleInstancePlugin>(std::string(kBundleIdentifier), args, handle_second_instance))
      .setup([args](AppHandle& app) { return setup_scheme_and_bridge(app, args); })
      .plugin(std::make_unique<shell::ShellPlugin>())
      .plugin(std::make_unique<shell::OpenerPlugin>())
      .manage(std::make_shared<ChunkStore>())
      .manage(std::make_shared<PrintJobCounter>())
      .manage(std::make_shared<DraftOffice>())
      .invoke_handler(handle_native_command);
  // The context is built only after the builder is fully configured.
  AppContext context = context_on_its_own_thread(*console);
  const std::string error = shell::run(std::move(builder), std::move(context));
  // Any return from shell::run is treated as fatal; its error text reaches the console through
  // program_entry's catch.
  throw std::runtime_error("error while running the application: " + error);
}

void program_entry(int argc, char** argv) {
  try {
    run(platform::command_line(argc, argv));
  } catch (const std::exception& e) {
    StandardConsole().err(e.what());
  } catch (...) {
    StandardConsole().err("fatal error during start-up");
  }
  // Not a return from main: the bridge thread may be serving, and static destructors would run.
  end_process(101);
}

}  // namespace ambrelin
