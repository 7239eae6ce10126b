// Why the guard could not set up a Whisper pass, in the shape of the core's module
// errors: a struct per variant, converting constructors, `text()` for the sentence.
#pragma once

#include <string>
#include <variant>

namespace orvane::whisper_guard {

struct GuardError {
  // The library takes the path as a C string.
  struct VadPathHasNul {};
  using Variant = std::variant<VadPathHasNul>;

  GuardError(VadPathHasNul alt) : value(alt) {}
  std::string text() const { return "VAD model path contains null byte"; }

  Variant value;
};

}  // namespace orvane::whisper_guard
