#pragma once
// The handle of the running application: cheap to clone, every clone sees the same application.
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "core/console.h"
#include "core/desktop.h"

namespace ambrelin {

class AppHandle {
 public:
  AppHandle(std::shared_ptr<Desktop> desktop, std::shared_ptr<Console> console) : inner_(std::make_shared<Inner>()) {
    inner_->desktop = std::move(desktop);
    inner_->console = std::move(console);
  }

  // Managed state holds one value per type. Values are put in while the application is
  // assembled, before any other thread holds a clone, and are only looked up afterwards.
  template <class T>
  [[nodiscard]] bool manage(std::shared_ptr<T> value) {
    return inner_->state.try_emplace(typeid(T), std::move(value)).second;
  }

  template <class T>
  [[nodiscard]] T* try_state() const {
    auto it = inner_->state.find(typeid(T));
    return it == inner_->state.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // A missing value is a broken invariant: the assembly order puts every value in first.
  template <class T>
  [[nodiscard]] T& state() const {
    if (T* value = try_state<T>()) return *value;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }

  // The system around the program: its files, printer and handlers.
  Desktop& desktop() const { return *inner_->desktop; }

  // Where the program's lines go.
  Console& console() const { return *inner_->console; }

  // The path service: the system's temporary folder of the current user.
  [[nodiscard]] Result<std::filesystem::path> temp_dir() const { return inner_->desktop->temp_dir(); }

 private:
  struct Inner {
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
    std::shared_ptr<Desktop> desktop;
    std::shared_ptr<Console> console;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace ambrelin
