// What the platform speech recognizer offers on this machine, for the setup and status
// screens. Linux has no such recognizer: the probe writes and compiles nothing and
// answers with the report of an unsupported runtime.
#pragma once

#include <expected>

#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::transcribe::apple_speech {

inline constexpr std::string_view recognizer_unavailable_note =
    "The platform speech recognizer is not available on this platform.";

std::expected<AppleSpeechCapabilityReport, IoError> probe_capabilities();

}  // namespace orvane::transcribe::apple_speech
