// The running program's services for the areas' rows, and the binder that hands them to
// each area's own binder. Each is called once, before the dispatcher exists.
#pragma once

#include <expected>
#include <string_view>

#include "orvane/desktop_accounts/cloud_session.hpp"
#include "orvane/desktop_call_prompts/call_end.hpp"
#include "orvane/desktop_coach/coach_surface.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/mobile_capture.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_settings/readiness.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/desktop_windows/menubar.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::platform {
class Opener;
}
namespace orvane::desktop_settings {
struct RecoveryRowServices;
}
namespace orvane::desktop_shortcuts::shortcut_manager {
struct ShortcutServices;
}
namespace orvane::desktop_call_prompts::commands {
struct CallPromptServices;
}
namespace orvane::desktop_dictation::commands {
struct DictationServices;
}
namespace orvane::desktop_library::commands {
struct SensitiveMeetingServices;
}
namespace orvane::desktop_settings::commands {
struct PermissionRowServices;
struct SettingsRowServices;
}  // namespace orvane::desktop_settings::commands

namespace orvane::desktop_calendar::google_calendar {
struct ConnectServices;
}

namespace orvane::desktop_app {

// What every area's rows may use; all of it outlives the rows.
struct RowServices {
  ShellAccess shell;
  StartedApp& app;
  const desktop_main::setup::SetupServices& setup;
  const desktop_windows::main::EventServices& events;
  // The runtime the table's tasks run on, once it exists; unset or null, a task's
  // blocking work runs on its own worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime = {};
};

// The set-up's recording threads over the rows' services: the command line's recording
// requests and the quick-thought key. They run until the process ends.
void add_recording_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);

// Every recording's start over the running program: the session, the capture gate, the
// indicators.
desktop_recording::commands::RecordingStartServices recording_start_services(const RowServices& services);

// The one opener every row hands its checked links and files to.
platform::Opener* program_opener();

// An area's link service: `desktop_state::open_link` through that opener, its refusal passed
// on as the area's `Kind` of `Error`, holding the refusal's sentence.
template <class Error, class Kind>
auto program_link_opener() {
  return [](std::string_view link) -> std::expected<void, Error> {
    if (auto opened = desktop_state::open_link(program_opener(), link); !opened)
      return std::unexpected(Error(Kind{opened.error().text()}));
    return {};
  };
}

// The set-up's live-asset worker over the rows' services.
void add_model_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);

// The set-up's summary retry thread over the rows' services.
void add_summary_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);

// The set-up's first-run notice of the palette's keys over the rows' services.
void add_palette_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);

// `cmd_status` and `cmd_capture_status`'s record over the program: its settings file,
// the recording error codes, the call end's notices and the transcription set-up.
desktop_recording::commands::CaptureStatusServices program_capture_status_services(const RowServices& services);
// The popover's actions over the running shell.
desktop_windows::commands::MenubarActionServices menubar_action_services(desktop_state::Shell& shell,
                                                                         const RowServices& services);

// The services of single rows, as the program binds them (the composition test reads
// their slots): the short commands beside recording with the call end's notice; the
// Recovery Center over the one-call pipeline with the processing follow-up that announces
// through the desktop's notifications; the call prompt's Record; the Readiness Center's
// probes; the settings rows over the login item, the opener and the restart.
desktop_recording::RecordingExtrasRowServices recording_extras_services(const RowServices& services);
desktop_settings::RecoveryRowServices recovery_row_services(const RowServices& services);
desktop_call_prompts::commands::CallPromptServices call_prompt_services(const RowServices& services);
desktop_settings::commands::PermissionRowServices permission_row_services(const RowServices& services);
desktop_settings::commands::SettingsRowServices settings_row_services(const RowServices& services);

// Every area's rows, as the program binds them.
void bind_program_rows(desktop_dispatch::Rows& rows, const RowServices& services);

// The Coach's services over the running program: the shell, the indicators, the
// notifications. The rows and the tray's Coach entry share them.
desktop_coach::commands::CoachServices coach_services(const RowServices& services);

// The context the call end's step and countdown run with, over the program state's
// cells (the microphone's observation comes with call detection's loop); the two
// notices for the capture status; the countdown cancel's services.
desktop_call_prompts::call_detect::CallEndContext call_end_context(const RowServices& services);
// The detection loop's call-end step and countdown check over that context, with call
// detection's observation of the microphone for the settings of the pass.
using CallEndObserver =
    std::function<std::optional<capture::call_end::CallEndObservation>(const config::CallDetectionConfig&)>;
using CallEndStep = std::function<void(const config::CallDetectionConfig&, capture::call_end::CallEndTracker&)>;
CallEndStep call_end_step_service(const RowServices& services, CallEndObserver observe);
std::function<bool()> countdown_active_service(const RowServices& services);
void add_call_end_notices(desktop_recording::commands::CaptureStatusServices& status);
desktop_recording::commands::CallEndNoticeServices call_end_notice_services(const RowServices& services);

// ---- One binder per area ----
// The cloud account: its state, sign-in and sign-out, sync and the deletions.
void bind_cloud_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The set-up's background cloud sync over the rows' services.
void add_cloud_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);
// The cloud account's services over the running program: its event, main window, opener and runtime.
desktop_accounts::cloud_account::CloudServices cloud_services(const RowServices& services);
// Share links: preview, create, update, state, the overview and the stops.
void bind_sharing_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The Automations page's webhooks and their test delivery.
void bind_automations_rows(desktop_dispatch::Rows& rows, const RowServices& services);

// Dictation: its start and cancel, and the overlay's dismissal and remembered place.
void bind_dictation_session_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The dictation history: copies, deletes, pastes, undo and reprocessing of past dictations.
void bind_dictation_history_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The popover's paste of the last dictation, a quarter second after it closed, on a thread
// of its own; what went wrong is a "Last dictation" notice.
std::function<void()> paste_last_dictation_after_popover(
    const RowServices& services, std::function<void(std::string_view title, std::string_view body)> notify);
// The dictation settings page: preferences, devices, the microphone test, the pending
// dictionary suggestion and the local edit.
void bind_dictation_settings_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The shortcut manager's services over the running program, made afresh (the program
// makes them once, on first use; the composition test reads their slots).
std::shared_ptr<const desktop_shortcuts::shortcut_manager::ShortcutServices> shortcut_services(
    const RowServices& services);
// The shortcut manager's rows: a slot's status, its suspension and the activation mode.
void bind_shortcut_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The set-up's saved dictation shortcut, restored through the shortcut manager.
void add_shortcut_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);
// The paste-last and recent-dictations shortcuts: their error row, their presses, and
// their grabs at start.
void bind_dictation_key_rows(desktop_dispatch::Rows& rows, const RowServices& services);
void add_dictation_key_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);
// The Escape key's arming and release for a dictation, through the shortcut manager.
std::function<void()> dictation_escape_arming(const RowServices& services);
std::function<void()> dictation_escape_release(const RowServices& services);
// Whether the dictation shortcut's key is down, as the shortcut manager last heard it.
std::function<bool()> dictation_key_held(const RowServices& services);
// The dictation start the shortcuts use, once the dictation rows are bound.
void set_shortcut_dictation_start(const desktop_dictation::commands::DictationServices& dictation);
// The set-up's selected-text command shortcut over the rows' services.
void add_dictation_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services);
// The meeting library: its list and its search.
void bind_meeting_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The library's import of another product's export, through the file chooser.
void bind_import_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// New notes, their edits, the note setting and drafts; the libreta's window commands.
void bind_notes_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The calendar's lookup of an event's saved note.
void bind_calendar_note_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The Google client's commands (rows_google.cpp), and the account connection's services.
void bind_google_rows(desktop_dispatch::Rows& rows, const RowServices& services);
desktop_calendar::google_calendar::ConnectServices google_connect_services(const RowServices& services);
// The spaces page's changes and suggestions.
void bind_spaces_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The meetings kept without notes.
void bind_summary_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The library's delete command behind the capture gates.
void bind_gates_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The call prompt page's commands over the process's prompt.
void bind_call_prompt_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The Readiness Center's inventory and the permission questions: the key probe, the call
// capture plan, the settings link, the Parakeet warm-up and the restart question.
void bind_permission_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// Whether both sides of a call can be recorded here: the recorder helper beside the
// program and a monitor source on the sound server.
desktop_settings::commands::CallCaptureAvailability call_capture_availability();
// The window fits, paste access and mute flag; the login item, restart, openers, pill
// switches, recording shortcut, vault link and permission rows.
void bind_settings_and_window_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The post-meeting panel, the pending meeting link and the phone inbox.
void bind_post_meeting_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// `pellum` on the PATH and the AI applications' connection to its MCP server.
void bind_cli_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The home folder from HOME when it is absolute, else none.
std::optional<std::filesystem::path> program_home();
// The phone inbox over the program's settings, home and folder watcher; the set-up
// starts its watcher and its rows answer from it.
desktop_library::mobile_capture::MobileCaptureServices mobile_capture_services(const StartedApp& app);
// The run event's meeting links: routed, the main window forward, the pages told.
std::function<void(const std::vector<std::string>&)> meeting_link_opener(
    const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window,
    std::shared_ptr<const desktop_state::Settings> settings);
// The recording pill's window commands and its live feed.
void bind_pill_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// The assistant terminal: its session, the notices typed into it, the agents found.
void bind_terminal_rows(desktop_dispatch::Rows& rows, const RowServices& services);
// Sensitive meetings over the settings file, the notifications and the assistant terminal.
desktop_library::commands::SensitiveMeetingServices sensitive_meeting_services(const RowServices& services);
// A sensitive meeting's stop opens the terminal on its note and types into the session.
void add_assistant_terminal(desktop_library::commands::SensitiveMeetingServices& sensitive,
                            const RowServices& services);

}  // namespace orvane::desktop_app
