// The capture gates over the application's flags, the shortcut-capture deadline and the
// data directory's pid files.
#include "orvane/desktop_recording/capture_gates.hpp"

#include "orvane/base/captures.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/captures.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::shortcut_manager {

thread_local desktop_state::Flag current_shortcut_token;

namespace {

using Lock = std::lock_guard<std::mutex>;

bool deadline_ahead(const ShortcutCaptureUntil& until, GateClock::time_point now) {
  return until.deadline && now < *until.deadline;
}

// The two checks every gate begins with.
GateRefusal shortcut_refusal(const ShortcutCaptureUntil& until, GateClock::time_point now) {
  if (deadline_ahead(until, now)) return std::string(choosing_shortcut_refusal);
  if (current_shortcut_token && !current_shortcut_token->load()) return std::string(shortcut_replaced_refusal);
  return std::nullopt;
}

bool claim(const desktop_state::Flag& flag) {
  bool idle = false;
  return flag->compare_exchange_strong(idle, true);
}

bool recording_runs(const desktop_state::AppState& state, const GateChecks& checks) {
  if (state.recording_active->load() || state.recording_starting->load()) return true;
  return checks.recording_elsewhere ? checks.recording_elsewhere() : desktop_main::commands::live_recording_owner();
}

bool dictation_elsewhere(const GateChecks& checks) {
  if (checks.dictation_elsewhere) return checks.dictation_elsewhere();
  const auto owner = storage::pid::holder(base::data_dir() / base::data_files::dictation_pid);
  return owner && !owner->ours;
}

bool capturing_or_writing(const desktop_state::AppState& state) {
  return state.recording_active->load() || state.recording_starting->load() || state.processing_active->load() ||
         state.dictation_active->load() || state.live_transcript_active->load() ||
         state.voice_session_active->load();
}

}  // namespace

GateRefusal capture_elsewhere(base::captures::Capture starting, const ElsewhereSentences& say) {
  using base::captures::Capture;
  const auto running = storage::captures::running_beside(starting, note::sensitive::running_title);
  if (!running) return std::nullopt;
  namespace files = base::data_files;
  if (running->pid_file() == files::recording_pid) return std::string(say.recording);
  if (running->pid_file() == files::live_transcript_pid) return std::string(say.live_transcript);
  if (running->pid_file() == files::dictation_pid) return std::string(say.dictation);
  if (running->pid_file() == files::voice_pid) return std::string(say.voice);
  return commands::sensitive_meeting_notice();
}

ShortcutCaptureUntil& shortcut_capture_until() {
  static ShortcutCaptureUntil until;
  return until;
}

void set_shortcut_capture(ShortcutCaptureUntil& until, bool active, GateClock::time_point now) {
  const Lock held(until.lock);
  if (active) until.deadline = now + shortcut_capture_window;
  else until.deadline.reset();
}

bool capture_deadline_ahead(ShortcutCaptureUntil& until, GateClock::time_point now) {
  const Lock held(until.lock);
  return deadline_ahead(until, now);
}

// The older names the hotkey handlers use, over the same deadline.
void suppress_hotkeys_until(SteadyTime deadline) {
  auto& until = shortcut_capture_until();
  const Lock held(until.lock);
  until.deadline = deadline;
}

void clear_hotkey_suppression() { set_shortcut_capture(shortcut_capture_until(), false); }

bool hotkeys_suppressed(SteadyTime now) { return capture_deadline_ahead(shortcut_capture_until(), now); }

GateRefusal gate_capture_action(ShortcutCaptureUntil& until, desktop_state::AppState& state, const GateChecks& checks,
                                GateClock::time_point now) {
  const Lock held(until.lock);
  if (auto refused = shortcut_refusal(until, now)) return refused;
  auto blocked = checks.recording_blocker ? checks.recording_blocker(state) : recording_blocker(state);
  if (blocked) return blocked;
  if (!claim(state.recording_starting)) return "Already recording";
  state.auto_record_app->set(std::nullopt);
  return std::nullopt;
}

GateRefusal gate_dictation_start(ShortcutCaptureUntil& until, desktop_state::AppState& state, const GateChecks& checks,
                                 GateClock::time_point now) {
  const Lock held(until.lock);
  if (auto refused = shortcut_refusal(until, now)) return refused;
  if (state.update_installing->load()) return "Pellum is installing an update. Try again when it finishes.";
  if (recording_runs(state, checks)) return "Recording in progress \u2014 stop recording before dictating";
  if (state.voice_session_active->load()) return "Voice is running \u2014 close it before dictating";
  if (state.live_transcript_active->load()) return "Live transcript in progress \u2014 stop it before dictating";
  if (auto other = capture_elsewhere(base::captures::Capture::Dictation,
                                  {.recording = "Recording in progress \u2014 stop recording before dictating",
                                   .live_transcript = "Live transcript in progress \u2014 stop it before dictating",
                                   .dictation = {},
                                   .voice = "Voice is running \u2014 close it before dictating"}))
    return other;
  if (!claim(state.dictation_active)) return "Dictation is already in progress.";
  if (dictation_elsewhere(checks)) {
    state.dictation_active->store(false);
    return "Dictation is running in another Pellum process.";
  }
  return std::nullopt;
}

GateRefusal gate_live_transcript_start(ShortcutCaptureUntil& until, desktop_state::AppState& state,
                                       const GateChecks& checks, GateClock::time_point now) {
  const Lock held(until.lock);
  if (auto refused = shortcut_refusal(until, now)) return refused;
  if (checks.stop_dictation_mic_test) checks.stop_dictation_mic_test();
  if (state.update_installing->load()) return "Pellum is installing an update. Try again when it finishes.";
  if (state.voice_session_active->load()) return "Voice is running \u2014 close it before starting a live transcript";
  if (auto other = capture_elsewhere(
          base::captures::Capture::LiveTranscript,
          {.recording = "Recording already in progress \u2014 it already includes a live transcript",
           .live_transcript = {},
           .dictation = "Dictation in progress \u2014 stop dictation first",
           .voice = "Voice is running \u2014 close it before starting a live transcript"}))
    return other;
  if (!claim(state.live_transcript_active)) return "Live transcript already active";
  if (recording_runs(state, checks)) {
    state.live_transcript_active->store(false);
    return "Recording already in progress \u2014 it already includes a live transcript";
  }
  if (state.dictation_active->load()) {
    state.live_transcript_active->store(false);
    return "Dictation in progress \u2014 stop dictation first";
  }
  return std::nullopt;
}

GateRefusal gate_update_install(ShortcutCaptureUntil& until, desktop_state::AppState& state, const GateChecks& checks,
                                GateClock::time_point now) {
  const Lock held(until.lock);
  if (auto refused = shortcut_refusal(until, now)) return refused;
  auto blocked = checks.update_install_blocker ? checks.update_install_blocker(state)
                                               : commands::update_install_blocker(state);
  if (blocked) return blocked;
  if (!claim(state.update_installing)) return "An update is already in progress.";
  return std::nullopt;
}

std::expected<MeetingDeleteGuard, commands::RecordingError> gate_meeting_delete(ShortcutCaptureUntil& until,
                                                                                desktop_state::AppState& state,
                                                                                GateClock::time_point now) {
  const Lock held(until.lock);
  if (auto refused = shortcut_refusal(until, now))
    return std::unexpected(commands::RecordingError::Refused{std::move(*refused)});
  if (capturing_or_writing(state) || !claim(state.recording_starting))
    return std::unexpected(commands::RecordingError::Refused{std::string(commands::meeting_delete_refusal)});
  return MeetingDeleteGuard(state.recording_starting);
}

std::expected<void, commands::RecordingError> change_shortcut_capture(ShortcutCaptureUntil& until,
                                                                      const desktop_state::AppState& state, bool active,
                                                                      GateClock::time_point now) {
  const Lock held(until.lock);
  if (!active) {
    until.deadline.reset();
    return {};
  }
  if (capturing_or_writing(state) || state.coach_active->load())
    return std::unexpected(commands::RecordingError::Refused{"Stop the active capture before recording a shortcut."});
  until.deadline = now + shortcut_capture_window;
  return {};
}

}  // namespace orvane::desktop_recording::shortcut_manager

namespace orvane::desktop_recording::commands {

std::string sensitive_meeting_notice() {
  return std::string(base::error::catalogue_message("recording.sensitive_meeting", base::error::MessageSurface::Desktop));
}

namespace {

bool pid_file_live(std::string_view name) {
  return storage::pid::holder(base::data_dir() / name).has_value();
}

}  // namespace

std::optional<std::string> update_install_blocker(const desktop_state::AppState& state) {
  if (state.recording_active->load() || desktop_main::commands::live_recording_owner())
    return "Pellum is recording. Stop the recording, then install the update.";
  if (state.recording_starting->load()) return "A recording is starting. Wait a moment and try again.";
  if (state.processing_active->load()) return "Pellum is still writing notes. Install the update when it finishes.";
  if (state.live_transcript_active->load()) return "Stop the live transcript, then install the update.";
  if (state.dictation_active->load() || pid_file_live(base::data_files::dictation_pid))
    return "Finish dictating, then install the update.";
  // Every capture of the table holds its pid file while it runs, wherever it was started.
  for (const auto& activity : base::captures::activities)
    if (activity.capture != base::captures::Capture::SensitiveMeeting && pid_file_live(activity.pid_file))
      return "A recording started from the command line is still running. Stop it, then install the update.";
  return std::nullopt;
}

}  // namespace orvane::desktop_recording::commands
