// The user errors of the recording commands: the catalogue code a failure text reads
// as (by what it names, else by where it happened), and the logged `UserError` built
// from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"

namespace orvane::desktop::call_capture {

enum class ErrorContext : std::uint8_t { Start = 0, Processing = 1, Stop = 2 };

// The text lowered (ASCII letters only) and matched phrase by phrase; with no match,
// "recording.start_failed", "recording.processing_failed" or "recording.stop_failed".
std::string recording_error_code(std::string_view text, ErrorContext context);

}  // namespace orvane::desktop::call_capture

namespace orvane::desktop::commands {

// The error the pages get for `text`, its code chosen for `context`, the text as its
// detail, logged under `step`.
UserError recording_user_error(std::string_view text, call_capture::ErrorContext context, const std::string& step);

}  // namespace orvane::desktop::commands
