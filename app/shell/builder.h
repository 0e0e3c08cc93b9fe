#pragma once
// The application builder: what the program registers with the shell before it is built.
#include <expected>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "shell/command.h"
#include "shell/plugin.h"

namespace ambrelin::shell {

// Runs once, on the main thread, after the windows exist; an error ends the start-up.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle& app)>;
// Takes the page's calls of the program's own commands; false when it has no such command.
using CommandHandler = std::function<bool(const AppHandle& app, CommandCall& call)>;

class Builder {
 public:
  // The desktop and the console are the system around the program, the console where its lines go.
  Builder(std::shared_ptr<Desktop> desktop, std::shared_ptr<Console> console)
      : app_(std::move(desktop), std::move(console)) {}

  // Plug-ins are set up in the order in which they are added.
  Builder& plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }

  // There is one set-up hook; setting it again replaces it.
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  // One value per type: a second value of one type is a broken invariant of the assembly.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!app_.manage(std::move(value))) throw std::logic_error(std::string("state managed twice: ") + typeid(T).name());
    return *this;
  }

  Builder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  // The parts, for the shell that builds the application from them.
  AppHandle& app() { return app_; }
  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  SetupHook& setup_hook() { return setup_; }
  CommandHandler& handler() { return handler_; }

 private:
  AppHandle app_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace ambrelin::shell
