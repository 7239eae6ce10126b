// The short commands beside the recording ones: extending an auto-stopping recording,
// cancelling the call-end countdown, discarding an empty recording, the screen-share
// and completion-notification switches, the dictation activation mode and overlay
// state, the phone inbox's folder and shortcut, and entering shortcut-capture mode.
// Each is one step with one failure; the services of call detection and the shortcut
// slots come in through `RecordingExtrasRowServices`, skipped while unset.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_recording/recording_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/platform/errors.hpp"

namespace orvane::desktop_recording::shortcut_manager {

using SteadyTime = std::chrono::steady_clock::time_point;

// While shortcut-capture mode lasts the global shortcuts are ignored, so the chord the
// user presses to choose a new one does not also start a capture. One process-wide
// deadline on the monotonic clock; none when the mode is not entered.
void suppress_hotkeys_until(SteadyTime deadline);
void clear_hotkey_suppression();
bool hotkeys_suppressed(SteadyTime now = std::chrono::steady_clock::now());

inline constexpr std::chrono::seconds shortcut_capture_window{60};

}  // namespace orvane::desktop_recording::shortcut_manager

namespace orvane::desktop_recording::commands {

// Writes `extend.sentinel`, which restarts the running recording's safety timers (and
// is written when nothing records, too).
std::expected<void, RecordingError> extend_recording();

// Call detection's call-end notice, when it is built.
struct CallEndNoticeServices {
  // Whether the notice that a call's end stopped the recording is still fresh.
  std::function<bool()> call_end_notice_fresh;
  std::function<void()> clear_call_end_notice;
  // Records that the user, not the call, ended the countdown.
  std::function<void()> countdown_cancelled_by_user{};
};

// The countdown dismissed and watched no more; a fresh notice makes the next recording
// a continuation of that call. Always emits "call:end-countdown:cancelled" (null).
void cancel_call_end_countdown(desktop_state::AppState& state, desktop_state::Shell* shell,
                               const CallEndNoticeServices& services);

// The recording error code of a failure text in the processing context; unset, the
// context's own code "recording.processing_failed".
using ProcessingErrorCode = std::function<std::string(std::string_view detail)>;

// Deletes the job's recording when it is one with nothing to transcribe and clears the
// latest output; else a `UserError` whose detail is "delete empty recording {id}:
// {reason}", logged under "recording".
std::expected<void, UserError> discard_empty_recording(desktop_state::AppState& state, std::string_view job_id,
                                                       const ProcessingErrorCode& classify);

// Saves `privacy.hide_from_screen_share`, then mirrors it in the state and applies it
// to the open windows (a change the Linux shell cannot make: the setting is kept). A
// settings file that does not load strictly is refused and left as it is: "Failed to
// save config: {}".
std::expected<void, RecordingError> set_screen_share_hidden(desktop_state::AppState& state, desktop_state::Shell* shell,
                                                            const desktop_state::Settings& settings, bool hidden);

// The state's flag first, then `notifications.completion_enabled` saved; a failed save
// ("Failed to save config: {}") keeps the new flag.
std::expected<void, RecordingError> set_completion_notifications(desktop_state::AppState& state,
                                                                 const desktop_state::Settings& settings, bool enabled);

// "toggle" or "hold" when the setting says exactly that, else "hold_or_tap".
std::string dictation_activation_mode(const desktop_state::Settings& settings);

// The overlay state as the overlay page reads it: {state, revision, captureStyle,
// partial, commandFailure (left out when none)}.
json::Json dictation_overlay_ready(const desktop_state::AppState& state);

// Opens "Pellum Inbox" inside the cloud drive root of `home`, never creating it. No
// home: "capture.setup_failed" ("no home"). Linux has no iCloud Drive: without a
// synced copy of its root this is "capture.icloud_unavailable"; an opener failure is
// "capture.open_failed" with the opener's message.
std::expected<void, UserError> mobile_capture_show_folder(
    const std::optional<std::filesystem::path>& home,
    const std::function<std::expected<void, platform::PlatformError>(const std::filesystem::path&)>& open_folder);

// Opens the phone capture shortcut's share link. This build has none (there is no
// phone shortcut for Linux): "capture.open_failed", as is an opener failure.
std::expected<void, UserError> mobile_capture_open_shortcut(
    std::string_view share_link, const std::function<std::expected<void, RecordingError>(std::string_view)>& open_link);

// Entering shortcut-capture mode: refused with "Stop the active capture before recording
// a shortcut." while anything captures (recording, starting, processing, dictation,
// live transcript, voice, Coach); else the global shortcuts are ignored until `now` plus
// 60 s. The caller holds the shortcut manager's lock.
std::expected<void, RecordingError> enter_shortcut_capture(const desktop_state::AppState& state,
                                                           shortcut_manager::SteadyTime now);

}  // namespace orvane::desktop_recording::commands

namespace orvane::desktop_recording {

struct RecordingExtrasRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<desktop_state::Shell*()> shell;  // null while no loop runs
  commands::CallEndNoticeServices call_end;
  commands::ProcessingErrorCode processing_error_code;
  // The home folder, none when it cannot be found.
  std::function<std::optional<std::filesystem::path>()> home;
  std::function<std::expected<void, platform::PlatformError>(const std::filesystem::path&)> open_folder;
  std::function<std::expected<void, commands::RecordingError>(std::string_view)> open_link;
  // The phone capture shortcut's share link, a build setting: empty unless the build names one.
  std::string phone_shortcut_link;
  // Forgets the press state of every shortcut slot after shortcut-capture mode is
  // entered or left (the shortcut slots' own).
  std::function<void()> reset_shortcut_presses;
};

// cmd_extend_recording, cmd_cancel_call_end_countdown, cmd_discard_empty_recording
// {jobId}, cmd_set_screen_share_hidden {hidden}, cmd_set_completion_notifications
// {enabled}, cmd_dictation_activation_mode, cmd_dictation_overlay_ready,
// cmd_mobile_capture_show_folder, cmd_mobile_capture_open_shortcut,
// cmd_set_shortcut_capture {active}.
void bind_recording_extras_rows(desktop_dispatch::Rows& rows, const RecordingExtrasRowServices& services);

}  // namespace orvane::desktop_recording
