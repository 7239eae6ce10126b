// The rules every capture start obeys, wherever it comes from (a page, the tray, a
// shortcut, a detected call): while the user chooses a new shortcut nothing starts, and
// before a recording, a dictation, a live transcript, a meeting deletion or an update
// install one gate checks, in a fixed order, whether it may run and claims the flag of
// the application state that marks it running. Each refusal is one sentence for the
// user and leaves every flag as it found it; a claimed flag belongs to the caller, who
// clears it when its capture ends or fails to start.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/captures.hpp"
#include "orvane/desktop_recording/recording_error.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_recording::shortcut_manager {

using GateClock = std::chrono::steady_clock;

// The shortcut-capture deadline on the monotonic clock, none while no shortcut is being
// chosen. Its lock also serializes every change of the shortcut registrations; the
// gates hold it from their first check to their claim, so two starts cannot both pass.
struct ShortcutCaptureUntil {
  std::mutex lock;
  std::optional<GateClock::time_point> deadline;
};
ShortcutCaptureUntil& shortcut_capture_until();

// Under the lock: the deadline set to `now` plus the capture window, or cleared.
void set_shortcut_capture(ShortcutCaptureUntil& until, bool active, GateClock::time_point now = GateClock::now());
bool capture_deadline_ahead(ShortcutCaptureUntil& until, GateClock::time_point now = GateClock::now());

// The stop flag of the shortcut registration whose action runs on this thread; null
// when the action did not come from a shortcut. A registration replaced or stopped
// meanwhile has its flag false.
extern thread_local desktop_state::Flag current_shortcut_token;

// Sets `current_shortcut_token` for one action and puts the previous one back.
class ScopedShortcutToken {
 public:
  explicit ScopedShortcutToken(desktop_state::Flag token)
      : previous_(std::exchange(current_shortcut_token, std::move(token))) {}
  ~ScopedShortcutToken() { current_shortcut_token = std::move(previous_); }
  ScopedShortcutToken(const ScopedShortcutToken&) = delete;
  ScopedShortcutToken& operator=(const ScopedShortcutToken&) = delete;

 private:
  desktop_state::Flag previous_;
};

inline constexpr std::string_view choosing_shortcut_refusal = "Finish choosing a shortcut before starting a capture.";
inline constexpr std::string_view shortcut_replaced_refusal = "The shortcut was replaced before this action could run.";

// What the gates ask outside the application's flags. Unset: the recording blocker and
// the update-install blocker over the state, the pid files of the data directory, and
// no microphone test to stop.
struct GateChecks {
  std::function<std::optional<std::string>(const desktop_state::AppState&)> recording_blocker;
  std::function<std::optional<std::string>(const desktop_state::AppState&)> update_install_blocker;
  // Whether a recording runs in another process (`recording.pid`).
  std::function<bool()> recording_elsewhere;
  // Whether `dictation.pid` names a live process other than this one.
  std::function<bool()> dictation_elsewhere;
  // Stops a running microphone test and returns once it let go of the microphone.
  std::function<void()> stop_dictation_mic_test;
};

using GateRefusal = std::optional<std::string>;

// What a gate says of a capture of each kind that runs.
struct ElsewhereSentences {
  std::string_view recording;
  std::string_view live_transcript;
  std::string_view dictation;
  std::string_view voice;
};

// The capture that runs and that `starting` may not run beside (`base::captures`),
// wherever it runs, as the gate's sentence; a sensitive meeting's is
// `commands::sensitive_meeting_notice`. What shares `starting`'s pid file is left to the
// gate's own flag and claim.
GateRefusal capture_elsewhere(base::captures::Capture starting, const ElsewhereSentences& say);

// Claims `recording_starting`, the capture claim.
GateRefusal gate_capture_action(ShortcutCaptureUntil& until, desktop_state::AppState& state,
                                const GateChecks& checks = {}, GateClock::time_point now = GateClock::now());
// Claims `dictation_active`.
GateRefusal gate_dictation_start(ShortcutCaptureUntil& until, desktop_state::AppState& state,
                                 const GateChecks& checks = {}, GateClock::time_point now = GateClock::now());
// Claims `live_transcript_active`.
GateRefusal gate_live_transcript_start(ShortcutCaptureUntil& until, desktop_state::AppState& state,
                                       const GateChecks& checks = {}, GateClock::time_point now = GateClock::now());
// Claims `update_installing`.
GateRefusal gate_update_install(ShortcutCaptureUntil& until, desktop_state::AppState& state,
                                const GateChecks& checks = {}, GateClock::time_point now = GateClock::now());

// The capture claim held for a deletion: no recording starts while it lives, and
// dropping it lets them start again.
class MeetingDeleteGuard {
 public:
  explicit MeetingDeleteGuard(desktop_state::Flag claim) : claim_(std::move(claim)) {}
  MeetingDeleteGuard(MeetingDeleteGuard&& other) noexcept : claim_(std::move(other.claim_)) {}
  MeetingDeleteGuard& operator=(MeetingDeleteGuard&&) = delete;
  MeetingDeleteGuard(const MeetingDeleteGuard&) = delete;
  ~MeetingDeleteGuard() {
    if (claim_) claim_->store(false);
  }

 private:
  desktop_state::Flag claim_;
};

std::expected<MeetingDeleteGuard, commands::RecordingError> gate_meeting_delete(
    ShortcutCaptureUntil& until, desktop_state::AppState& state, GateClock::time_point now = GateClock::now());

// The settings page's shortcut-capture mode: entering it is refused while anything
// captures ("Stop the active capture before recording a shortcut."), and changes nothing
// then; leaving it clears the deadline.
std::expected<void, commands::RecordingError> change_shortcut_capture(ShortcutCaptureUntil& until,
                                                                      const desktop_state::AppState& state, bool active,
                                                                      GateClock::time_point now = GateClock::now());

}  // namespace orvane::desktop_recording::shortcut_manager

namespace orvane::desktop_recording::commands {

// What every start refused beside a sensitive meeting says, whatever the road: the
// catalogue's sentence, which the notices and the pages put in the user's language.
std::string sensitive_meeting_notice();

// The first of the refusals that applies: this program recording, starting to,
// writing notes, transcribing live or dictating, then a capture of the command line.
std::optional<std::string> update_install_blocker(const desktop_state::AppState& state);

}  // namespace orvane::desktop_recording::commands
