// Where the recording side decides about a call that call detection found: the gate
// that turns a detected call into an automatic recording, the call prompt's Record
// button (over the prompt state of call_prompt.hpp), and the one-time switch that
// turns "stop when the call ends" on for existing users, remembered by
// `call-end-stop-decided` so that a later choice of the user is never overridden. Call
// detection fills the prompt state; the recording start, consent check, capture plan
// and shortcut gate come in through the services.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/error.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_call_prompts/call_prompt_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_recording/recording_error.hpp"
#include "orvane/desktop_recording/recording_request.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/response_records.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_call_prompts::commands {

// What the live capture plan says of a call: both sides can be recorded, or why not.
using CallCapturePlan = desktop_state::commands::LiveCapturePlan;

struct AutoRecordServices {
  std::shared_ptr<const desktop_state::Settings> settings;  // unset: the settings file
  // The consent check for a meeting not yet confirmed: the disclosure when the user
  // must confirm first (consent mode "require"), else none.
  std::function<std::optional<std::string>(const config::Config&)> consent_disclosure;
  std::function<CallCapturePlan(const config::Config&)> live_capture_plan;
  // The shortcut manager's refusal while a shortcut is being chosen, else none.
  std::function<std::optional<std::string>()> gate_capture_action;
  std::function<void()> clear_call_end_notice;
  // Starts the recording worker with the request and the settings just loaded.
  std::function<std::expected<void, desktop_recording::commands::RecordingError>(
      desktop_recording::commands::RecordingRequest, const config::Config&)>
      spawn_recording_worker;
};

// The gate of a detected call, each step refusing with its sentence and nothing changed
// before the last: the settings (strictly loaded), automatic recording on for this app,
// consent, both sides capturable, the shortcut gate; then the call-end flags set and the
// recording worker started (meeting, call intent, from a call).
std::expected<void, call_prompt::CallPromptError> auto_record_detected_call(desktop_state::AppState& state,
                                                                            const AutoRecordServices& services,
                                                                            std::string_view app_name);

// The recording start the prompt's Record button makes: intent "call", source
// "call_detect", origin "call", with the prompt's title and calendar event; its answer
// is the start's (`status` "started", or "consentRequired" with the disclosure when the
// settings require consent first).
struct PromptRecordingStart {
  std::optional<std::string> title;
  std::optional<calendar::CalendarEvent> calendar_event;
};

struct CallPromptServices {
  std::function<desktop_state::Shell*()> shell;  // null while no loop runs
  std::function<std::expected<json::Json, UserError>(const PromptRecordingStart&)> start_recording;
  // The prompt's recording title: the meeting's title, else "{app} call" for a known
  // call app, else none. Unset, the calendar event's title.
  std::function<std::optional<std::string>(const call_detect::CallPromptState&)> call_prompt_title;
  // Brings the main window forward, where a call confirmation is asked.
  std::function<void()> show_main_window;
};

// Starts recording the detected call `session_id` once: a second click while the first
// start runs is refused ("A call start or confirmation is already pending."), and after
// it succeeded the call is no longer offered. A failed start undoes its marks and
// offers the call again when nothing else records. A start that needs the consent
// confirmed first leaves the call's confirmation pending (`cmd_call_prompt_pending_consent`)
// and tells the main window ("call:consent-pending"), which asks and starts it.
// A refusal of the prompt (a sentence) or the start's own failure.
using PromptStartFailure = std::variant<std::string, UserError>;
std::expected<json::Json, PromptStartFailure> call_prompt_start(
    desktop_state::AppState& state, desktop_state::Guarded<call_detect::CallPromptState>& prompts,
    const CallPromptServices& services, std::string_view session_id);

// `call-end-stop-decided` in `data_dir`, holding "1"; the data directory is made when
// missing.
inline constexpr std::string_view call_end_stop_decided = "call-end-stop-decided";
std::expected<void, IoError> write_call_end_stop_decided(const std::filesystem::path& data_dir);

// Turns `call_detection.stop_when_call_ends` on once for a user who never chose it:
// nothing when the marker exists; a file that does not load strictly or cannot be
// saved is left as it is, "[call-detect] could not turn on stop when the call ends: {}"
// goes to standard error and no marker is written, so the next start tries again.
void migrate_call_end_stop_default(const std::filesystem::path& config_path, const std::filesystem::path& data_dir);

// The calendar event's title, else "{} call" with a known call app's display name
// (found by its process name, else its app name); none without an offer, when
// `requested_id` is not the session in decimal exactly ("07" is not 7), or when neither
// applies.
std::optional<std::string> call_prompt_title(const call_detect::CallPromptState& prompts,
                                             std::string_view requested_id);

}  // namespace orvane::desktop_call_prompts::commands

namespace orvane::desktop_call_prompts {

// cmd_call_prompt_start {sessionId} over the process's call detection state.
void bind_call_gate_rows(desktop_dispatch::Rows& rows, const commands::CallPromptServices& services);

}  // namespace orvane::desktop_call_prompts
