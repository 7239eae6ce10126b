// Creating the live Whisper context from a resolved model file: shared by the standalone
// session's slot and the recording sidecar's own load, which differ only in what they log.
#pragma once

#include <expected>
#include <filesystem>

#include "orvane/base/errors.hpp"
#include "orvane/transcribe/whisper_pass.hpp"

namespace orvane::live_transcriber::detail {

// "invalid path" for a path that is not valid UTF-8; the checked file's refusal or the
// library's failure otherwise, each as the model-load error.
std::expected<transcribe::WhisperContext, OrvaneError> create_live_context(const std::filesystem::path& path);

}  // namespace orvane::live_transcriber::detail
