// The desktop stop command's body over the shared stop request.
#include "orvane/desktop_recording/recording_stop.hpp"

#include "orvane/desktop_main/commands.hpp"
#include "orvane/desktop_recording/recording_start_errors.hpp"
#include "orvane/dictation/desktop_control.hpp"

namespace orvane::desktop_recording::commands {

using desktop_main::desktop_control::OwnsPid;

std::expected<void, desktop_state::commands::StopError> stop_recording_now(desktop_state::AppState& state,
                                                                           const RecordingStopServices& s) {
  const OwnsPid owns =
      s.desktop_app_owns_pid ? OwnsPid(s.desktop_app_owns_pid)
                             : OwnsPid([](std::uint32_t pid) {
                                 return dictation::desktop_control::desktop_app_owns_pid(pid);
                               });
  auto stopped =
      desktop_main::commands::request_recording_stop(*state.recording_active, *state.recording_stop_requested, owns);
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  if (s.refresh_capture_indicators) s.refresh_capture_indicators();
  return {};
}

UserError stop_user_error(std::string_view text) {
  return recording_user_error(text, desktop_calls::call_capture::ErrorContext::Stop, "recording_stop");
}

}  // namespace orvane::desktop_recording::commands
