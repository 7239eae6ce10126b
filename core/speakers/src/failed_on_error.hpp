// The layers inside the library that report a failure as text (the ONNX run, the
// Python engine, the WAV duration) are wrapped here, where their results leave it.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "orvane/speakers/diarize_error.hpp"

namespace orvane::speakers::diarize {

template <class T>
DiarizeResult<T> diarize_failed_on_error(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(diarize_failed(std::move(result.error())));
  return std::move(*result);
}

}  // namespace orvane::speakers::diarize
