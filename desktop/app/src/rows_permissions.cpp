// The Readiness Center's rows over the running program: this machine's probes, call
// capture through the recorder helper and the sound server's monitor sources, the
// Google accounts the settings hold, the key monitor's session and the state's work.
#include "orvane/capture/devices.hpp"
#include "orvane/capture/permissions.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calls/native_call_capture.hpp"
#include "orvane/desktop_settings/permission_commands.hpp"
#include "recording_session_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace {

// Long enough for a loaded machine to start the helper and run a test that captures
// nothing; a helper that hangs is stopped there.
constexpr std::chrono::seconds helper_answer_deadline{5};

desktop_settings::commands::CallCaptureAvailability answer(const desktop_calls::call_capture::NativeCallAvailability& a) {
  if (!a.available())
    return std::unexpected(desktop_settings::commands::ReadinessError::CallCaptureUnavailable{a.text});
  return a.text;
}

}  // namespace

desktop_settings::commands::CallCaptureAvailability call_capture_availability() {
  // The recording session's own check: the helper beside the program and the monitor it
  // would record the far side from.
  return answer(
      desktop_calls::call_capture::native_call_helper(recorder_helper(), capture::detect_loopback_device().has_value()));
}

// The Readiness Center's row asks more of the helper than its file: that it answers.
desktop_settings::commands::CallCaptureAvailability call_capture_readiness() {
  return answer(desktop_calls::call_capture::native_call_readiness(
      recorder_helper(), capture::detect_loopback_device().has_value(), helper_answer_deadline));
}

desktop_settings::commands::PermissionRowServices permission_row_services(const RowServices& services) {
  desktop_settings::commands::PermissionRowServices s;
  s.settings = services.app.settings;
  s.readiness = desktop_settings::commands::system_readiness_probes();
  s.readiness.call_capture = call_capture_readiness;
  s.readiness.google_problem = desktop_calendar::google_calendar::calendar_access_status;
  s.listen_granted = [] { return capture::permissions::facts_source()().listen_events; };
  s.active_work = [state = services.app.managed.state] {
    return desktop_settings::commands::active_work_summary(*state);
  };
  s.runtime = services.runtime;
  return s;
}

void bind_permission_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_settings::commands::bind_permission_rows(rows, permission_row_services(services));
}

}  // namespace orvane::desktop_app
