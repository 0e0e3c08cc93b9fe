#pragma once
// The handle of the running application: cheap to clone, every clone sees the same application.
#include <filesystem>
#include <memory>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/platform.h"
#include "shell/runtime.h"

namespace ambrelin {

class AppHandle {
 public:
  AppHandle() : inner_(std::make_shared<Inner>()) {}

  // Managed state holds one value per type. Values are put in while the application is
  // assembled, before any other thread holds a clone, and are only looked up afterwards.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return inner_->state.try_emplace(typeid(T), std::move(value)).second;
  }

  template <class T>
  T* try_state() const {
    auto it = inner_->state.find(typeid(T));
    return it == inner_->state.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // A missing value is a broken invariant: the assembly order puts every value in first.
  template <class T>
  T& state() const {
    if (T* value = try_state<T>()) return *value;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }

  // The path service: the system's temporary folder of the current user.
  platform::Result<std::filesystem::path> temp_dir() const { return platform::temp_dir(); }

  // The shell's event loop, once the application is built; nullptr before (and in tests).
  shell::EventLoop* event_loop() const { return inner_->event_loop.get(); }
  // A window by its label, once the shell has created it; nullptr otherwise.
  shell::Window* window(std::string_view label) const {
    auto it = inner_->windows.find(label);
    return it == inner_->windows.end() ? nullptr : it->second.get();
  }

  // The shell attaches these on the main thread, before the set-up hook runs and so before
  // any other thread holds a clone.
  void attach_event_loop(std::shared_ptr<shell::EventLoop> loop) { inner_->event_loop = std::move(loop); }
  void attach_window(std::shared_ptr<shell::Window> window) {
    auto label = window->label();
    inner_->windows.insert_or_assign(std::move(label), std::move(window));
  }

 private:
  struct Inner {
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
    std::shared_ptr<shell::EventLoop> event_loop;
    std::map<std::string, std::shared_ptr<shell::Window>, std::less<>> windows;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace ambrelin
