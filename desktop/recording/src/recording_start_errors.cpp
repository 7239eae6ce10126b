// A recording failure text as the user error the pages get.
#include "orvane/desktop_recording/recording_start_errors.hpp"

namespace orvane::desktop_recording::commands {

UserError recording_user_error(std::string_view text, desktop_calls::call_capture::ErrorContext context,
                               const std::string& step) {
  UserError error = UserError::make(std::string(desktop_calls::call_capture::recording_error_code(text, context)),
                                    std::nullopt, text);
  error.log(step);
  return error;
}

}  // namespace orvane::desktop_recording::commands
