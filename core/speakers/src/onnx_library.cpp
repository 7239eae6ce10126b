// ONNX Runtime, loaded when diarization first reaches its API instead of linked: linked,
// the largest library the programs use would be mapped and relocated at the start of
// every command. The C++ API reaches the library through this one entry point, so
// defining it here loads the library on that first call and hands back its own.
#include <onnxruntime_c_api.h>

#include <cstdio>
#include <cstdlib>

#include "orvane/base/util/shared_library.hpp"

extern "C" ORT_EXPORT const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION {
  static const OrtApiBase* const base = [] {
    // The soname of every 1.x release, the ABI these headers belong to.
    constexpr const char* soname = "libonnxruntime.so.1";
    auto library = orvane::base::util::load_shared_library(soname);
    auto entry = library ? orvane::base::util::shared_library_symbol<decltype(::OrtGetApiBase)>(*library, soname,
                                                                                               "OrtGetApiBase")
                         : std::unexpected(std::move(library.error()));
    // The C++ API has no way to be told: a build whose runtime is missing cannot go on.
    if (!entry) {
      std::fprintf(stderr, "%s\n", entry.error().message.c_str());
      std::abort();
    }
    return (*entry)();
  }();
  return base;
}
