// A recording failure text as the user error the pages get.
#include "orvane/desktop_recording/recording_start_errors.hpp"

namespace orvane::desktop::commands {

UserError recording_user_error(std::string_view text, call_capture::ErrorContext context, const std::string& step) {
  UserError error = UserError::make(std::string(call_capture::recording_error_code(text, context)), std::nullopt, text);
  error.log(step);
  return error;
}

}  // namespace orvane::desktop::commands
