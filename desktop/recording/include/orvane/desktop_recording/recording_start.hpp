// The door through which every recording of the desktop application begins: the
// pages' start (checked arguments, consent first when the settings require it), the
// guarded start of the tray, the shortcuts and the command line's requests, and the
// worker thread both hand the recording to. Every start asks the recording blocker
// before it changes any shared state, so a refused start leaves a running recording
// exactly as it was.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/desktop_recording/recording_error.hpp"
#include "orvane/desktop_recording/recording_request.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/desktop_records.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_recording::commands {

// What a start uses of the rest of the application. Each member is skipped while
// unset, except those that say otherwise.
struct RecordingStartServices {
  // The recording session's body. Unset, nothing can record: every start is refused.
  RunRecordingSession run_session;
  std::function<void()> show_main_window;
  // Sends an event with its JSON payload to every window.
  std::function<void(std::string_view event, const std::string& payload)> emit_to_all;
  // The floating note window gets ready for a new recording (call origin, whether a
  // note is pending, title, calendar event); it does nothing itself when a note is pending.
  std::function<void(bool call_origin, bool note_pending, const std::optional<std::string>& title,
                     const std::optional<calendar::CalendarEvent>& event)>
      prepare_recording_note;
  // Tray, menu, call prompt and recording pill after a capture state change.
  std::function<void()> refresh_capture_indicators;
  // The shortcut manager's capture gate: a refusal while a shortcut is being chosen or
  // was just replaced.
  std::function<std::optional<std::string>()> capture_gate;
  // Clears the notice that a call's end stopped the last recording.
  std::function<void()> clear_call_end_notice;
  // The program's settings, loaded leniently. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The onboarding activation file. Unset: the data directory's.
  std::function<std::filesystem::path()> activation_file;
  // Starts `body` on a detached thread; false when no thread could be created. Unset:
  // a plain detached thread.
  std::function<bool(std::function<void()> body)> spawn;
};

// ---- The pages' start ----

// The start arguments as the page sends them; absent and null alike are none.
struct StartArguments {
  std::optional<std::string> mode{};
  std::optional<std::string> intent{};
  std::optional<bool> allow_degraded{};
  std::optional<std::string> title{};
  std::optional<std::string> language{};
  std::optional<std::string> source{};
  std::optional<bool> consent_confirmed{};
  std::optional<calendar::CalendarEvent> calendar_event{};
  std::optional<std::string> origin{};
};

// {"status": "started"}, or {"status": "consentRequired", "disclosure": text}: nothing
// was started and the page asks again with `consentConfirmed` true.
struct StartOutcome {
  std::optional<std::string> disclosure;  // none: started
};
nlohmann::ordered_json start_outcome_json(const StartOutcome& outcome);

// The consent event's payload: {"disclosure": text} and the start's arguments but its
// confirmation, keyed as the pages send them (absent when none), which the main window
// sends again with `consentConfirmed` once the user has confirmed the disclosure.
std::string consent_required_payload(std::string_view disclosure, const StartArguments& start);

// A meeting started outside the pages whose settings require consent first: the main
// window is shown and asked to show the disclosure, and the recording starts only once
// the user confirms it there.
void ask_consent_in_main_window(const RecordingStartServices& services, std::string_view disclosure,
                                const StartArguments& start);

// "auto", "memo", "room" or "call", exactly; none for anything else.
std::optional<CaptureStyle> parse_capture_style(std::string_view text);

// The calendar event's fields against their bounds, then its times: the sentence of
// the first failure, or none.
std::optional<std::string> check_calendar_event(const calendar::CalendarEvent& event);

// `cmd_start_recording`: never waits for the capture. Calendar failures are calendar
// user errors; the others are recording user errors logged under "recording_start".
std::expected<StartOutcome, UserError> start_recording(desktop_state::AppState& state, const StartArguments& args,
                                                       const RecordingStartServices& services);

// ---- The guarded start ----

struct GuardedStart {
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  CaptureStyle style = CaptureStyle::Auto;
  bool allow_degraded = false;
  std::optional<std::string> title;
  std::optional<std::string> language;
  // Only the quick-thought key passes its hold state, its discard and the number it
  // drew for the capture (0: the worker draws one).
  desktop_state::Shared<desktop_state::QuickThoughtHold> quick_thought_hold;
  std::shared_ptr<desktop_state::CaptureDiscard> discard;
  std::uint64_t capture = 0;
};

// Set once the worker's session has returned.
using WorkerDone = std::shared_ptr<std::atomic<bool>>;

// The tray's, the shortcuts' and the command line's start: true when the consent was
// asked for instead (the main window shows the disclosure), false when the worker
// started; or the refusal.
std::expected<bool, RecordingError> guarded_recording_start(desktop_state::AppState& state, const GuardedStart& start,
                                                            const RecordingStartServices& services);
// The same, handing back the started worker's done flag (none when consent was asked).
std::expected<std::optional<WorkerDone>, RecordingError> guarded_recording_start_watched(
    desktop_state::AppState& state, const GuardedStart& start, const RecordingStartServices& services);

// The quick-thought key's start (press kind hold or toggle, `now` on the monotonic
// clock): when nothing is in the way, records the press kind, the start instant and the
// capture's new number in the hold state and starts a quick thought. A refused start
// puts back what it changed. A hold names its press (the hold state's generation): once
// that press has been let go nothing starts, and the answer is `KeyLetGo`.
std::expected<bool, RecordingError> start_quick_thought_from_hotkey(desktop_state::AppState& state,
                                                                    desktop_state::QuickThoughtHold::PressKind kind,
                                                                    std::chrono::steady_clock::time_point now,
                                                                    const RecordingStartServices& services,
                                                                    std::optional<std::uint64_t> press = std::nullopt);

// ---- The worker ----

// Hands the recording to a detached thread running the session, then refreshes the
// capture indicators when the session returns. Before it: the call-origin flag, the
// floating note (meetings), the first-recording milestone.
std::expected<WorkerDone, RecordingError> spawn_recording_worker(desktop_state::AppState& state,
                                                                 RecordingRequest request,
                                                                 const RecordingStartServices& services);

// Whether the current recording was started from a call origin (process-wide).
bool started_from_call_origin();

// Logs step "desktop_recording_start" as an error, publishes the latest output
// {"error", "Recording not started", "", message} and gives the message back: a start
// that failed.
std::string log_recording_not_started(desktop_state::AppState& state, std::string message);
// The same for a start refused because something else holds the capture (a blocker's or
// a gate's refusal), which is logged only: the road that asked says it, and the status
// never goes on showing a refusal once what stood in the way has gone.
std::string log_recording_refused(std::string message);

// ---- The floating note's start ----

// The answer of `cmd_record_note`.
struct RecordNoteOutcome {
  enum class Status : std::uint8_t { Started, NeedsMicrophone, AlreadyRecording, ConsentRequired };
  Status status = Status::Started;
  desktop_state::CallAudioState call_audio = desktop_state::CallAudioState::Unavailable;  // started
  bool can_ask = false;     // needs the microphone
  std::string disclosure{};  // consent required: nothing started until it is confirmed
};
// {"status":"started","callAudio":state}, {"status":"needsMicrophone","canAsk":b},
// {"status":"alreadyRecording"} or {"status":"consentRequired","disclosure":text}.
nlohmann::ordered_json record_note_outcome_json(const RecordNoteOutcome& outcome);

}  // namespace orvane::desktop_recording::commands
