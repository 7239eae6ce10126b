// The user errors of the recording commands: the logged `UserError` built from the
// catalogue code a failure text reads as (`call_capture::recording_error_code`).
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/desktop_calls/call_capture.hpp"

namespace orvane::desktop_recording::commands {

// The error the pages get for `text`, its code chosen for `context`, the text as its
// detail, logged under `step`.
UserError recording_user_error(std::string_view text, desktop_calls::call_capture::ErrorContext context,
                               const std::string& step);

}  // namespace orvane::desktop_recording::commands
