// When a recorded call ends: the call-end step that the detection loop runs about once
// a second while a native call capture records, which feeds who holds the microphone to
// the core's call-end tracker; the immediate stop with its ten-second undo notice, or the
// countdown worker that stops the recording after N seconds unless the user keeps it;
// and the two notices the capture status shows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/timefmt.hpp"
#include "orvane/capture/call_end.hpp"
#include "orvane/config/capture_sections.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/stop_error.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_call_prompts::call_detect {

using SteadyClock = std::chrono::steady_clock;

// Why the last countdown ended; a stored value of 4 or more reads as None.
enum class CountdownOutcome : std::uint8_t { None = 0, UserCancelled = 1, RecordingStopped = 2, AutoStopFired = 3 };
std::string_view countdown_outcome_name(CountdownOutcome outcome);

// The shared cells of the call end. Where the recording commands already keep the fact,
// the cell is theirs: `recording` is `AppState::recording_active`,
// `call_detect_recording` `started_from_call`, `countdown_cancel` `call_end_watch`,
// `countdown_active` `call_end_countdown_running`, `stop_requested`
// `recording_stop_requested`, `countdown_outcome` `call_end_countdown_outcome`.
struct CallEndControls {
  desktop_state::Flag recording;
  desktop_state::Flag call_detect_recording;
  desktop_state::Flag countdown_cancel;
  desktop_state::Flag countdown_active;
  std::shared_ptr<std::atomic<std::uint8_t>> countdown_outcome;
  desktop_state::Flag stop_requested;

  CountdownOutcome outcome() const;
  void set_outcome(CountdownOutcome outcome) const;
};
CallEndControls call_end_controls(const desktop_state::AppState& state);

// ---- The notices (process-wide, each behind its own lock) ---------------------------

struct CallEndNotice {
  std::string app;
  SteadyClock::time_point deadline;
};

void set_countdown_notice(std::optional<CallEndNotice> notice);
// The app and the whole seconds left (0 once due), until the countdown clears it.
std::optional<desktop_recording::commands::CallEndTimer> countdown_notice(
    SteadyClock::time_point now = SteadyClock::now());

// The stop notice: set by an immediate stop for ten seconds, during which the
// recording may be continued.
void set_call_end_notice(std::optional<CallEndNotice> notice);
// Before the deadline the app and the seconds left rounded up (9.2 s reads 10); at or
// after it the notice is cleared and nothing comes back.
std::optional<desktop_recording::commands::CallEndTimer> call_end_notice(
    SteadyClock::time_point now = SteadyClock::now());
void clear_call_end_notice();

// ---- The step and its stop ------------------------------------------------------------

// What the step and the countdown use of the program; each unset member is skipped.
struct CallEndContext {
  std::function<desktop_state::Shell*()> shell;    // null while no loop runs
  std::shared_ptr<desktop_state::AppState> state;  // the capture's health
  CallEndControls controls;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Stops this process's recording; unset, `commands::request_recording_stop` over the
  // controls' flags.
  std::function<std::expected<void, desktop_state::commands::StopError>()> request_stop;
  std::function<void()> refresh_capture_indicators;
  // Who holds the microphone and who plays, as attributed; none when the checker gave
  // no snapshot or no input pids.
  std::function<std::optional<capture::call_end::CallEndObservation>()> observe_microphone;
  // The clocks and the countdown's thread; unset: the system's, a detached thread.
  std::function<SteadyClock::time_point()> now;
  std::function<base::timefmt::Clock::time_point()> wall_now;
  std::function<void(std::function<void()>)> spawn;
  std::chrono::milliseconds countdown_tick{250};
};

// The far side's sound from the capture's health: none without a record, with a
// last update that does not read, is more than 2 s old or in the future, or without
// live call audio; else quiet below level 4.
std::optional<bool> call_audio_quiet(const std::optional<desktop_state::NativeCaptureHealth>& health,
                                     base::timefmt::Clock::time_point now);

// One observation fed to the tracker and its events acted on.
void call_end_step(const CallEndContext& context, const config::CallDetectionConfig& config,
                   capture::call_end::CallEndTracker& tracker);

// The confirmed end: stop at once (countdown 0) or arm one countdown of N seconds.
void on_call_ended(const CallEndContext& context, const std::string& app_name, const std::string& process_name,
                   std::uint64_t countdown_secs);

// The countdown worker's body: ticks until cancelled, the recording stopped, or N
// seconds passed (then it asks for the stop).
void run_auto_stop_countdown(const CallEndContext& context, const std::string& app_name, const std::string& process_name,
                             std::uint64_t countdown_secs);

}  // namespace orvane::desktop_call_prompts::call_detect
