#include "recording_session_services.hpp"

#include <unistd.h>

#include "orvane/capture/devices.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/failed_captures.hpp"
#include "orvane/desktop/live_transcript.hpp"
#include "orvane/desktop/processing_followup.hpp"
#include "orvane/desktop/recording_consent.hpp"
#include "orvane/desktop/room_offer.hpp"
#include "orvane/desktop/startup.hpp"

namespace orvane::desktop_app {

namespace fs = std::filesystem;

fs::path recorder_helper() {
  const auto exe = current_exe();
  if (!exe) return {};
  for (const fs::path& candidate : {exe->parent_path() / "sysrec", exe->parent_path() / "bin" / "sysrec"}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::function<void()> processing_followup_start(const RowServices& services) {
  return [state = services.app.managed.state, notify = services.setup.notify, shell = services.shell] {
    std::function<void(const std::string&, const std::string&)> announce;
    if (notify) announce = [notify](const std::string& title, const std::string& body) { notify(title, body); };
    desktop::commands::start_processing_followup(
        *state, std::move(announce), [shell] { return desktop::commands::main_window_in_front(shell ? shell() : nullptr); });
  };
}

desktop::commands::RecordingSessionServices recording_session_services(const RowServices& services) {
  namespace commands = desktop::commands;
  desktop::commands::RecordingSessionServices session;
  session.state = services.app.managed.state;
  session.notify = services.setup.notify;
  session.development_build = desktop::startup::development_build(services.app.identifier);
  session.recorder_helper = recorder_helper();
  session.monitor_source = [] { return capture::detect_loopback_device().has_value(); };
  const auto meetings = [] { return config::Config::load().output_dir; };
  session.repair_abandoned_capture = [](const fs::path& capture, const fs::path& pointer, const fs::path& folder) {
    return commands::repair_abandoned_capture(capture, pointer, folder);
  };
  session.preserve_failed_capture = [meetings](const fs::path& capture, const CaptureError& error) {
    return commands::preserve_failed_capture(capture, meetings(), error);
  };
  session.copy_capture_to_failed_captures = [meetings](const fs::path& capture) {
    return commands::copy_capture_to_failed_captures(capture, meetings());
  };
  session.preserve_capture_with_stems = [meetings](const fs::path& capture) {
    return commands::preserve_capture_with_stems(capture, meetings());
  };
  session.start_processing_follow_up = processing_followup_start(services);
  session.write_consent_sidecar_and_notice = [notify = services.setup.notify](storage::RecordingMode mode) {
    commands::ConsentNoticeServices consent;
    if (notify) consent.send = [notify](const std::string& title, const std::string& body) {
      notify(title, body);
      return true;
    };
    commands::write_consent_sidecar_and_notice(mode, config::Config::load(), consent);
  };
  session.mark_live_transcript_section = [](bool start) {
    commands::mark_live_transcript_in_workspace(config::Config::load(), start);
  };
  session.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  // The prompt's app is taken once, so the next recording does not inherit it; a call is
  // a recording the prompt, the automatic start or a detected call stands behind.
  session.detect_call_app = [](const std::optional<std::string>& current_call,
                               const std::optional<std::string>& auto_record_app,
                               const std::optional<calendar::CalendarEvent>& event, const config::Config& config) {
    const auto prompt_app = desktop::call_detect::take_prompt_app();
    const auto hint = auto_record_app ? auto_record_app : current_call;
    const bool call = prompt_app || hint;
    return desktop::call_detect::detect_call_app(prompt_app, hint, event, config, call).call_app;
  };
  return session;
}

}  // namespace orvane::desktop_app
