// A static built once and never destroyed. A thread that may still run while the
// program's exit destroys statics (one parked in a system call for the life of the
// process, one its owner stopped waiting for) reads only what is never destroyed: a
// table, a catalogue or a registry such threads share is held in one of these.
//   static util::NeverDestroyed<Registry> registry;   registry->find(...)
#pragma once

#include <new>
#include <utility>

namespace orvane::base::util {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace orvane::base::util
