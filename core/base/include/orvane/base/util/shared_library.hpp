// Libraries the programs load when a command first calls them instead of linking them:
// a linked library is mapped and relocated, with every library it needs in turn, at the
// start of every command, whether the command calls it or not.
#pragma once

#include <dlfcn.h>
#include <fmt/core.h>

#include <expected>
#include <string>

namespace orvane::base::util {

// Why a library or one of its entry points could not be had, as one sentence.
struct LibraryError {
  std::string message;
};

// The library of that soname (one major version, so one ABI), its symbols bound at
// once; it stays loaded for the life of the process. The loader's reason when it
// cannot be loaded.
inline std::expected<void*, LibraryError> load_shared_library(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(
        LibraryError{fmt::format("{} could not be loaded: {}", soname, why != nullptr ? why : "unknown")});
  }
  return handle;
}

// The entry point `name` of a loaded library, typed as its declaration `Fn`.
template <class Fn>
std::expected<Fn*, LibraryError> shared_library_symbol(void* handle, const char* soname, const char* name) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return std::unexpected(LibraryError{fmt::format("{} has no {}", soname, name)});
  return reinterpret_cast<Fn*>(symbol);
}

}  // namespace orvane::base::util
