// Push-to-talk dictation in the desktop program: the start, stop and cancel commands,
// the phase every window and the overlay show ("dictation:state", "dictation:overlay"),
// the detached session thread that runs the core dictation session and decides what the
// user is left with (delivered text, a recoverable capture, an error or a quiet
// cancellation), and the guard that clears a session however it ends. What other parts
// of the program bring (the target capture, the field checks and insertion, the Escape
// listener, the permission and microphone checks) comes in through `DictationServices`;
// a member left unset is skipped, and without an insertion the text is copied to the
// clipboard with a sentence that says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_command_error.hpp"
#include "orvane/desktop_dictation/dictation_latency.hpp"
#include "orvane/desktop_dictation/dictation_notices.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/insertion_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/polish_modes.hpp"
#include "orvane/dictation_session/session.hpp"

namespace orvane::desktop_dictation::commands {

// How a hotkey dictation was started, stored in `AppState::dictation_phase` as one byte;
// IPC and palette starts pass none.
enum class DictationCaptureStyle : std::uint8_t { hold = 0, locked = 1 };
inline constexpr std::uint8_t no_capture_style = 2;
// "hold", "locked", or none for any other byte.
std::optional<std::string> capture_style_name(std::uint8_t stored);

// The application and window a dictation's text is meant for, as the capture read them
// when the dictation began.
using desktop_state::text_insertion::TargetContext;

// The focused element, the text field around the caret and, when no element was found,
// why: what the start captured of the target, carried to the delivery untouched.
struct DictationFocus;

struct CapturedTarget {
  std::optional<desktop_state::text_insertion::TargetContext> target;
  // The page's host when the target is a browser showing one.
  std::optional<std::string> web_host;
  std::shared_ptr<DictationFocus> focus;
};

// The running session: its target, and whether the start hid the main window for it
// (and where that window stood, to give it back there). `start_revision` is the overlay
// state's revision once it showed this session starting: a dismissal the overlay asked
// for after a snapshot older than that belongs to the dictation before.
struct DictationSession {
  std::optional<desktop_state::text_insertion::TargetContext> target;
  bool main_window_hidden = false;
  std::optional<desktop_state::PhysicalPosition> main_window_position;
  std::uint64_t start_revision = 0;
};
using DictationSessionSlot = desktop_state::Guarded<std::optional<DictationSession>>;

// Whether `target` is this program: its process, or its own application id.
bool is_own_target(const TargetContext& target, std::optional<std::string_view> own_app_id);

// The latency record's class of the target, by its identifier, case-sensitively and
// first match wins: "unknown", "orvane", "remote_desktop", "terminal", "document",
// "browser" or "other_app".
std::string target_class(const std::optional<desktop_state::text_insertion::TargetContext>& target,
                         std::optional<std::string_view> own_app_id, bool remote_desktop);

// One finished text on its way into the target, as the session worker hands it over.
struct DictationDelivery {
  dictation_session::DictationResult result;
  std::shared_ptr<const config::Config> settings;  // the session's prepared copy
  std::optional<desktop_state::text_insertion::TargetContext> target;
  std::shared_ptr<DictationFocus> focus;
  std::string writing_style;
  dictation::DictationTargetKind target_kind = dictation::DictationTargetKind::unknown;
  dictation::dictation_polish::PolishDestination polish_destination =
      dictation::dictation_polish::PolishDestination::Other;
  std::map<std::string, std::string> dictionary;
  desktop_state::Flag cancel;
  // Set by the delivery once it begins to hand the text over: the session then offers
  // no recovery for its audio.
  desktop_state::Flag delivered;
  std::shared_ptr<dictation_session::RecoveryPathSlot> recovery_path;
  SharedLatency latency;
  // Started by a held or tapped shortcut, whose key grab kept the focus from the target
  // while it was down.
  bool key_started = false;
};

// The core session as the worker runs it; tests hand in an engine that needs neither a
// microphone nor a model.
using RunDictationCore = std::function<std::expected<void, OrvaneError>(
    std::atomic<bool>& stop, const config::Config& config, const dictation_session::DictationSessionOptions& options,
    const dictation_session::EventSink& sink, const dictation_session::DeliveryTarget& delivery)>;

struct DictationServices {
  // The running shell; null before the event loop runs and after it ends.
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<desktop_state::AppState> state;
  // The one session record the start, the worker and the overlay's dismissal share.
  std::shared_ptr<DictationSessionSlot> session = std::make_shared<DictationSessionSlot>();
  // The runtime whose blocking pool the microphone preflight runs on; without one it
  // runs on the caller's thread.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // The settings file, read afresh by each start and session.
  std::shared_ptr<const desktop_state::Settings> settings;
  // This program's own application id, beside its process id.
  std::optional<std::string> own_app_id;
  desktop_recording::shortcut_manager::GateChecks gate_checks;

  // Stops a running microphone test and returns once it let go of the microphone.
  std::function<void()> stop_dictation_mic_test;
  // Forgets the field the last dictation went into.
  std::function<void()> reset_field_memory;
  // The permission the settings need to reach another application: a refusal sentence,
  // or none.
  std::function<std::optional<std::string>(const config::Config&)> permission_refusal;
  std::function<capture::MicrophonePreflight()> preflight_microphone;  // default capture::preflight_microphone_only
  // The pending target the dictation key captured, else the frontmost application now,
  // with its focused element and field.
  std::function<CapturedTarget(const config::Config&)> capture_target;
  std::function<bool(const TargetContext&)> is_remote_desktop;
  // Gives the keyboard focus back to the target's window.
  std::function<void(const std::optional<desktop_state::text_insertion::TargetContext>&)> restore_target_focus;
  // Remembers the focused element of the program's own window in front, which the focus
  // restore after a dictation into the program focuses again.
  std::function<void()> remember_own_focus;
  // The focus debug log: step, target, main window hidden (none: unknown), note.
  std::function<void(std::string_view step, const std::optional<desktop_state::text_insertion::TargetContext>& target,
                     std::optional<bool> main_window_hidden, std::optional<std::string> note)>
      log_focus;
  // The Escape key that cancels a running dictation.
  std::function<void()> arm_escape;
  std::function<void()> disarm_escape;
  // Whether the dictation shortcut's key is down now: its key grab holds the keyboard
  // meanwhile, and the window in front shows no focused field. None: no key is watched.
  std::function<bool()> shortcut_held;
  // Tray, call prompt and recording pill.
  std::function<void()> refresh_capture_indicators;
  // Starts `work` on a detached thread; false when no thread could be made.
  std::function<bool(std::function<void()> work)> spawn;
  RunDictationCore run_core;  // default dictation_session::run_session
  // The field checks, the focus restore and the guarded insertion (typed, pasted or
  // copied); unset where nothing can reach another application: the text is then copied.
  std::optional<text_insertion::DeliveryServices> insertion;
  // The copy made without an insertion, and the polished text's copy; default the
  // system's clipboard.
  std::function<std::expected<void, text_insertion::InsertionError>(std::string_view text)> copy_text;
  // The polished form of a text already in place, or none; default
  // dictation_polish::polish_dictation_text within its 450 ms.
  std::function<std::optional<std::string>(std::string_view text, const DictationDelivery& delivery)> polish;
};

// cmd_start_dictation: "Dictation started", or the first refusal.
std::expected<std::string, DictationCommandError> start_dictation(const DictationServices& services,
                                                           std::optional<DictationCaptureStyle> style = std::nullopt);
// cmd_cancel_dictation: "Dictation cancellation requested"; else "Dictation is running in
// another Pellum process." while `dictation.pid` names a live process, else "Dictation is
// not active".
std::expected<std::string, DictationCommandError> cancel_dictation(const desktop_state::AppState& state);

// Whether `dictation.pid` names a live process (a stale file is removed on the way).
bool dictation_pid_status();
// Whether anything captures now: this program's recording, a recording starting, a
// dictation or a live transcript, else a recording another process owns.
bool dictation_running(const desktop_state::AppState& state);

// Records `phase` in the overlay state (its revision one higher) and sends
// "dictation:state" and then "dictation:overlay" to every window; the revision recorded.
std::uint64_t set_dictation_phase(desktop_state::Shell* shell, desktop_state::AppState& state, std::string_view phase);
// The overlay state as "dictation:overlay" carries it.
json::Json dictation_overlay_json(const desktop_state::DictationOverlayState& overlay);

// A failure's notice into the overlay state (so an overlay opened after it reads it too),
// "dictation:error", then the phase "error".
void emit_dictation_failure(desktop_state::Shell* shell, desktop_state::AppState& state,
                            const desktop_state::DictationCommandFailure& failure);
// A selected-text voice command's failure: its notice (reason "command_rewrite").
void emit_dictation_error(desktop_state::Shell* shell, desktop_state::AppState& state, std::string_view label,
                          std::string_view detail, bool calm);

// The selected-text voice command's relay of the engine's events: listening and speech
// show "listening", a decode "processing", a level goes out as "dictation:level"; all of
// it dropped unseen once the command is cancelled.
void emit_dictation_level(desktop_state::Shell* shell, desktop_state::AppState& state,
                          const dictation_session::DictationEvent& event);
// Its result: the final text into `slot`, replacing what was there.
void take_dictation_text(desktop_state::Guarded<std::optional<std::string>>& slot,
                         const dictation_session::DictationResult& result);

// Recovery records for the recordings a quit interrupted (found at start-up); `count`
// plus the number made.
std::size_t dictation_interrupted_notice(const std::vector<std::filesystem::path>& audio, std::size_t count,
                                         const config::Config& config);

// The session worker's hold on the session: dropping it lets the program dictate again.
class DictationSessionGuard {
 public:
  explicit DictationSessionGuard(std::shared_ptr<const DictationServices> services) : services_(std::move(services)) {}
  DictationSessionGuard(DictationSessionGuard&&) noexcept = default;
  DictationSessionGuard& operator=(DictationSessionGuard&&) = delete;
  DictationSessionGuard(const DictationSessionGuard&) = delete;
  ~DictationSessionGuard();

 private:
  std::shared_ptr<const DictationServices> services_;
};

// What the start hands the session thread.
struct DictationStart {
  std::shared_ptr<const DictationServices> services;
  std::optional<DictationSessionGuard> guard;
  CapturedTarget captured;
  std::optional<DictationCaptureStyle> style;
  SharedLatency latency;
  desktop_state::Flag delivered = std::make_shared<std::atomic<bool>>(false);
  // The engine's outcome was reported otherwise: a missing model, a yield to a recording.
  desktop_state::Flag handled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<dictation_session::RecoveryPathSlot> recovery_path =
      std::make_shared<dictation_session::RecoveryPathSlot>();
};

// The session thread's body; it drops the guard before it returns.
void run_dictation_session(DictationStart& start);

// The progress sink: one core event into the latency record, the phase and the pages.
struct DictationProgress {
  desktop_state::Shell* shell = nullptr;
  desktop_state::AppState* state = nullptr;
  desktop_state::Flag handled;
  SharedLatency latency;
};
void on_dictation_event(const DictationProgress& progress, const dictation_session::DictationEvent& event);

// A session that delivered nothing but kept its audio: a "recoverable" history record for
// it, or nothing (an audio file under 0.1 s is deleted instead).
std::optional<dictation::dictation_memory::DictationMemoryRecord> persist_recoverable_dictation(
    const std::filesystem::path& audio, const config::Config& config,
    const std::optional<desktop_state::text_insertion::TargetContext>& target, std::string message);

// "cmd_start_dictation", "cmd_cancel_dictation", "cmd_dismiss_dictation_overlay" and
// "cmd_remember_dictation_hud_position".
void bind_dictation_session_rows(desktop_dispatch::Rows& rows, const DictationServices& services);

}  // namespace orvane::desktop_dictation::commands
