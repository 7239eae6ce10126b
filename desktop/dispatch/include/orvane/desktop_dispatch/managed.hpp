// The values the program registers once at start-up and hands to commands by type:
// the application handle, the application state, the import selection, the mobile
// watcher. Commands take them as arguments; a value never registered fails the call
// with the IPC layer's fixed text.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace orvane::desktop_dispatch {

class Managed {
 public:
  // Registers the one value of type T; a second registration of the same type is
  // refused (false) and the first one stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orvane::desktop_dispatch
