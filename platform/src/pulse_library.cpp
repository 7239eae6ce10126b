#include "pulse_library.hpp"

#include <dlfcn.h>

namespace orvane::platform::audio::pulse {

std::expected<Library, std::string> load_library(const char* soname) {
  // Bound at once and kept for the life of the process. The layer sits below the base
  // library, so the loading is its own.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(std::string(soname) + " could not be loaded: " + (why != nullptr ? why : "unknown"));
  }
  Library table;
#define PELLUM_PULSE_LOAD(name)                                 \
  if (void* symbol = ::dlsym(handle, #name); symbol != nullptr) \
    table.name = reinterpret_cast<decltype(::name)*>(symbol);   \
  else return std::unexpected(std::string(soname) + " has no " #name);
  PELLUM_PULSE_FUNCTIONS(PELLUM_PULSE_LOAD)
#undef PELLUM_PULSE_LOAD
  return table;
}

const std::expected<Library, std::string>& library() {
  // The soname of the ABI these headers describe.
  static const auto loaded = load_library("libpulse.so.0");
  return loaded;
}

}  // namespace orvane::platform::audio::pulse
