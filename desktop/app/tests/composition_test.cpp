// The release program's composition, built by the function `enter_shell` builds it with,
// over an in-memory shell: every service slot a user's action goes through is set, and
// the popover's and the pill's actions answer from a body, never "not available"; and the
// release program itself carries no text saying something is not available in its build.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "actions.hpp"
#include "app_context.hpp"
#include "calendar_services.hpp"
#include "calendar_watch_services.hpp"
#include "call_prompt_services.hpp"
#include "call_services.hpp"
#include "capture_services.hpp"
#include "composition_audit.hpp"
#include "dictation_keys.hpp"
#include "field_runner.hpp"
#include "libreta_services.hpp"
#include "meeting_prompt_services.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_calendar/calendar_watch.hpp"
#include "orvane/desktop_calendar/google_connect.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_library/sensitive_meetings.hpp"
#include "orvane/desktop_recording/abandoned_capture.hpp"
#include "orvane/desktop_recording/processing_followup.hpp"
#include "orvane/desktop_settings/permission_commands.hpp"
#include "orvane/desktop_settings/permissions.hpp"
#include "orvane/desktop_settings/recovery_rows.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"
#include "orvane/desktop_shell/webviews.hpp"
#include "orvane/desktop_sharing/share_links.hpp"
#include "orvane/desktop_shortcuts/recovery_shortcuts.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"
#include "pill_services.hpp"
#include "recording_session_services.hpp"
#include "row_services.hpp"
#include "rows.hpp"
#include "shell_entry.hpp"
#include "tray_wiring.hpp"
#include "updates.hpp"

namespace orvane::desktop_app::composition {
namespace {

namespace dd = desktop_dispatch;
using desktop_test_support::FakeShell;

StartedApp started_app() {
  auto context = create_app_context("com.pellum.desktop");
  EXPECT_TRUE(context) << context.error();
  const config::Config config;
  return StartedApp{"com.pellum.desktop",
                    {},
                    base::data_dir(),
                    false,
                    config,
                    desktop_state::make_managed_values(desktop_state::make_app_state(config, config, {})),
                    context ? std::move(*context) : desktop_assets::AppContext{}};
}

// ---- What the check allows, and the record walk's own ends ----

// A slot the program leaves empty on purpose, with the reason: most are seams whose
// empty value the area itself answers with the real thing (read where the area calls the
// slot); the check fails for any other empty slot, and for an entry here whose slot is
// set in every instance the test reaches.
struct Allowed {
  std::string_view slot;  // "record::member", as the generated description names them
  std::string_view reason;
  // False for a slot set or not by what the machine offers (a display, say): the check
  // then does not ask that it is empty.
  bool always = true;
};
constexpr std::string_view own_thread = "empty: the area runs the work on a detached thread of its own";
constexpr std::string_view system_clock = "empty: the area reads the system's clock";
constexpr std::string_view real_sleep = "empty: the area sleeps for real";
constexpr std::string_view core_call = "empty: the area calls the core function the slot stands in for";
const std::vector<Allowed> empty_by_design = {
    {"desktop_accounts::cloud_account::CloudServices::account", "null: the process's one account record"},
    {"desktop_accounts::cloud_account::CloudServices::start_pass", own_thread},
    {"desktop_accounts::cloud_account::CloudServices::start_waiter", own_thread},
    // The tray's set_section brings the update entry's age up to date after each section.
    {"desktop_calendar::main::TrayCalendarServices::refresh_update_item", "empty: the tray's section does it"},
    {"desktop_call_prompts::call_detect::PromptHost::now", system_clock},
    {"desktop_call_prompts::call_detect::RoomOfferServices::now", system_clock},
    {"desktop_call_prompts::call_detect::RoomOfferServices::spawn", own_thread},
    {"desktop_call_prompts::commands::ReminderActionServices::spawn", own_thread},
    {"desktop_coach::commands::CoachServices::after_pass", "empty: nothing looks at the engine after a pass"},
    {"desktop_coach::commands::CoachServices::attachment_message", "empty: the Coach's own listening summary"},
    {"desktop_coach::commands::CoachServices::battle_card", "empty: assembled from the library's own sources"},
    {"desktop_coach::commands::CoachServices::capture_running", "empty: read from the live capture's own files"},
    {"desktop_coach::commands::CoachServices::clock", system_clock},
    {"desktop_coach::commands::CoachServices::live_status", "empty: the live transcript's own session status"},
    {"desktop_coach::commands::CoachServices::make_model", "empty: the Ollama model the settings name"},
    {"desktop_coach::commands::CoachServices::sleep", real_sleep},
    {"desktop_coach::commands::CoachServices::spawn", own_thread},
    {"desktop_dictation::commands::DictationServices::copy_text", "empty: the platform's clipboard"},
    {"desktop_dictation::text_insertion::PasteboardEnvironment::board",
     "null without a clipboard board (Wayland, no display): nothing is pasted, and the insertion says so", false},
    {"desktop_dictation::commands::DictationServices::polish", core_call},
    {"desktop_dictation::commands::DictationServices::preflight_microphone", core_call},
    {"desktop_dictation::commands::DictationServices::run_core", core_call},
    {"desktop_dictation::commands::DictationServices::spawn", own_thread},
    {"desktop_dictation::commands::HistoryServices::recent_remote_copy", core_call},
    {"desktop_dictation::commands::HistoryServices::reprocess", core_call},
    {"desktop_dictation::commands::MicTestServices::open_stream", "empty: the microphone a dictation opens"},
    {"desktop_dictation::dictation_experience::DeviceProbes::devices", "empty: the audio server"},
    {"desktop_dictation::dictation_experience::DeviceProbes::lid_closed", "empty: the lid's own state"},
    {"desktop_dictation::dictation_experience::DeviceProbes::sources", "empty: the audio server"},
    {"desktop_dictation::dictation_experience::PreferencesServices::model_ready", core_call},
    // Set where the accessibility layer can reach another application's text (an X11
    // display); elsewhere the dictated text is copied, and history pastes are refused.
    {"desktop_dictation::commands::DictationServices::insertion", "empty without a display to type into", false},
    {"desktop_dictation::commands::HistoryServices::fields", "empty without a display to type into", false},
    {"desktop_dictation::commands::SectionPasteServices::board", "null: the system's clipboard"},
    {"desktop_dictation::commands::SectionPasteServices::keys", "null: the system's paste keys"},
    {"desktop_dictation::commands::SectionPasteServices::probe", "null: the system's window probe"},
    {"desktop_dictation::commands::SectionPasteServices::sleep", real_sleep},
    {"desktop_dictation::commands::SelectedTextServices::provider_ready", core_call},
    {"desktop_dictation::commands::SelectedTextServices::requests", "null: the process's one registry"},
    {"desktop_dictation::commands::SelectedTextServices::rewrite", core_call},
    {"desktop_dictation::commands::SelectedTextServices::spawn", own_thread},
    {"desktop_library::commands::ResummarizeMeetingServices::clear_summary_retry", core_call},
    {"desktop_library::commands::ResummarizeMeetingServices::regenerate", core_call},
    {"desktop_recall::commands::RecallChatServices::emit", "empty: the rows send the events to the asking window"},
    {"desktop_library::speaker_setup::SpeakerDownloadServices::allowed_url",
     "empty: the download takes the model hosts the build allows"},
    {"desktop_library::speaker_setup::SpeakerDownloadServices::catalogue", "null: the build's own model catalogue"},
    {"desktop_library::main::ArtifactsWatcherServices::log", "empty: the watcher writes its lines to standard error"},
    {"desktop_library::main::ArtifactsWatcherServices::read_output_dir",
     "empty: the watcher reads the folder leniently through the settings"},
    {"desktop_library::summary_errors::SummaryErrorServices::ai_notes_ready", core_call},
    {"desktop_library::summary_errors::SummaryErrorServices::key_failure", "empty: the provider key store"},
    {"desktop_library::summary_retries::SummaryRetryServices::regenerate", core_call},
    {"desktop_library::LibraryDigestRowServices::losing_touch", "empty: the people graph"},
    {"desktop_library::commands::NoteDiscardServices::recording_note", core_call},
    {"desktop_library::commands::NoteDiscardServices::recording_running", core_call},
    {"desktop_library::commands::NoteDiscardServices::request_stop", core_call},
    {"desktop_library::commands::VoiceEnrollmentServices::sleep", real_sleep},
    {"desktop_library::VoiceRowServices::enrollment", "null: the binder makes the program's one voice sample session"},
    // Those instances open, fold and place the libreta window; the libreta's rows, the
    // only caller of the slot, take the notes rows' instance, which sets it.
    {"desktop_libreta::commands::LibretaServices::open_meeting_in_main_window",
     "empty where no libreta row is bound over the instance"},
    // The shell routes the exit requests itself (its exit callback, SIGTERM, SIGINT, SIGHUP).
    {"desktop_main::setup::SetupServices::install_quit_hook", "empty: the shell's own quit routing"},
    {"desktop_main::commands::CoachSetupServices::start_server", "empty: the installed server's own start"},
    {"desktop_main::commands::ModelDownloadServices::hub", "empty: transcribe's own model hub"},
    {"desktop_main::commands::ModelDownloadServices::whisper_model", "empty: transcribe's own table of models"},
    {"desktop_recording::commands::AbandonedCaptureServices::settings", "null: the program's settings file"},
    {"desktop_recording::commands::CaptureStatusServices::capture_level", "empty: capture's own input level"},
    {"desktop_recording::commands::CaptureStatusServices::now", system_clock},
    {"desktop_recording::commands::DesktopRequestServices::now", system_clock},
    {"desktop_recording::commands::DesktopRequestServices::recording_elsewhere", core_call},
    {"desktop_recording::commands::DesktopRequestServices::sleep", real_sleep},
    {"desktop_recording::commands::InventoryProbes::compressed_undecodable", "empty: probed by the area itself"},
    {"desktop_recording::commands::InventoryProbes::recording_runs", core_call},
    // The gate that follows it refuses while a shortcut is chosen or just replaced.
    {"desktop_recording::commands::LiveTranscriptServices::capture_action_refusal",
     "empty: the live transcript's own gate says it"},
    {"desktop_recording::commands::LiveTranscriptServices::preflight_microphone", core_call},
    {"desktop_recording::commands::LiveTranscriptServices::run_session", core_call},
    {"desktop_recording::commands::LiveTranscriptServices::session_status", core_call},
    {"desktop_recording::commands::LiveTranscriptServices::spawn", own_thread},
    {"desktop_recording::RecordingPillRowServices::read_since_line", core_call},
    {"desktop_recording::RecordingPillRowServices::session_status", core_call},
    {"desktop_recording::commands::QuickThoughtKeyServices::after_hold_delay", own_thread},
    {"desktop_recording::commands::QuickThoughtKeyServices::now", system_clock},
    {"desktop_recording::commands::QuickThoughtKeyServices::recording_elsewhere", core_call},
    {"desktop_recording::commands::QuickThoughtKeyServices::request_stop", core_call},
    {"desktop_recording::commands::RecordingPillServices::pill", "null: the process's one pill state"},
    {"desktop_recording::commands::RecordingStopServices::desktop_app_owns_pid", core_call},
    {"desktop_recording::commands::RecordingStartServices::activation_file", "empty: the data directory's own file"},
    {"desktop_recording::commands::RecordingStartServices::spawn", own_thread},
    {"desktop_recording::shortcut_manager::GateChecks::dictation_elsewhere", core_call},
    {"desktop_recording::shortcut_manager::GateChecks::recording_blocker", core_call},
    {"desktop_recording::shortcut_manager::GateChecks::recording_elsewhere", core_call},
    // Dictation's gate checks: dictation stops its own microphone test first.
    {"desktop_recording::shortcut_manager::GateChecks::stop_dictation_mic_test",
     "empty: DictationServices::stop_dictation_mic_test does it"},
    {"desktop_recording::shortcut_manager::GateChecks::update_install_blocker", core_call},
    // Its saved feed checks its accounts against the settings at each read.
    {"desktop_setup::commands::UiLanguageServices::invalidate_calendar_cache",
     "empty: the calendar keeps nothing of the settings between reads"},
    {"desktop_shortcuts::commands::PasteLastKeyServices::hotkeys_suppressed", core_call},
    {"desktop_shortcuts::dictation_experience::RecoveryShortcutServices::hotkeys_suppressed", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::add_note", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::copy_text", "empty: the platform's clipboard"},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::create_artifact", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::ensure_workspace", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::move_meeting_to_space", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::now", system_clock},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::open_action_items", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::preflight", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::read_live_transcript", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::recent_decisions", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::rename_meeting", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::research", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::search", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::workspace_dir", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::write_meeting_context", core_call},
    {"desktop_shortcuts::palette_dispatch::PaletteServices::write_speaker_confirmation", core_call},
    {"desktop_shortcuts::shortcut_manager::ShortcutServices::now", system_clock},
    // The recording key is one of the standard slots, run before this fallback is reached.
    {"desktop_shortcuts::shortcut_manager::ShortcutServices::recording_shortcut",
     "empty: the recording key runs as a standard slot"},
    {"desktop_shortcuts::shortcut_manager::ShortcutServices::spawn", own_thread},
    {"desktop_shortcuts::shortcut_manager::ShortcutServices::start_monitor", "empty: the platform's own key monitor"},
    {"desktop_state::commands::UpdateStateServices::now", system_clock},
    {"desktop_tray::main::TrayActionServices::now", system_clock},
    {"desktop_tray::main::TrayActionServices::sleep", real_sleep},
    {"desktop_tray::main::TrayActionServices::spawn", own_thread},
    {"desktop_updates::commands::UpdateCheckServices::log", "empty: the log line goes to standard error"},
    {"desktop_updates::commands::UpdateCheckServices::probe_size", core_call},
    {"desktop_updates::commands::UpdateCheckServices::sleep", real_sleep},
    {"desktop_updates::commands::UpdateInstallServices::spawn", own_thread},
    // The shell probes the main view on focus and relaunches the program after a restart.
    {"desktop_windows::main::EventServices::exit_immediately", "empty: the shell ends the process itself"},
    {"desktop_windows::main::EventServices::probe_main_webview", "empty: the shell probes the main view itself"},
    {"desktop_windows::main::EventServices::relaunch_app", "empty: the shell relaunches the program itself"},
};

}  // namespace

void Audit::empty(std::string_view path, std::string_view record, std::string_view slot) {
  const std::string name = fmt::format("{}::{}", record, slot);
  if (std::ranges::find(empty_by_design, name, &Allowed::slot) != empty_by_design.end()) {
    allowed_seen_.insert(name);
    return;
  }
  unset_.push_back(fmt::format("{} ({}) is left unset", name, path));
}

namespace {

struct Program : ::testing::Test {
  test_support::TempDir autostart;
  FakeShell shell;
  StartedApp app = started_app();
  desktop_main::setup::AutostartLoginItem login_item{autostart.path(), "/usr/bin/pellum-app"};
  ShellAccess shell_access = [this] { return &shell; };
  std::unique_ptr<Composition> program = compose_program(app, &login_item, shell_access, [] { return nullptr; });
  const RowServices& rows = *program->rows;
};

// Every record the program builds, as it builds it, checked slot by slot: the members
// come from the headers at each build, so a slot added to any record is checked, and a
// record no maker here reaches is named.
TEST_F(Program, EveryServiceTheProgramTakesIsSet) {
  Audit audit;
  // What `compose_program` makes; the rows' services hold the set-up's and the events'.
  audit.check("quit", program->quit);
  audit.check("setup", program->setup);
  audit.check("events", program->events);
  audit.check("rows", rows);
  audit.check("menu", program->menu);
  // The services the program makes for its rows, loops and windows from those.
  audit.check("tray_action_services", tray_action_services(rows));
  audit.check("pill_services", pill_services(rows));
  audit.check("palette_services", palette_services(rows));
  audit.check("reminder_action_services", reminder_action_services(rows));
  audit.check("exit_cleanup_services", exit_cleanup_services(app));
  audit.check("recording_session_services", recording_session_services(rows));
  audit.check("recording_start_services", recording_start_services(rows));
  audit.check("program_capture_status_services", program_capture_status_services(rows));
  audit.check("call_end_notice_services", call_end_notice_services(rows));
  audit.check("menubar_action_services", menubar_action_services(shell, rows));
  audit.check("recording_extras_services", recording_extras_services(rows));
  audit.check("recovery_row_services", recovery_row_services(rows));
  audit.check("call_prompt_services", call_prompt_services(rows));
  audit.check("permission_row_services", permission_row_services(rows));
  audit.check("settings_row_services", settings_row_services(rows));
  audit.check("coach_services", coach_services(rows));
  audit.check("cloud_services", cloud_services(rows));
  audit.check("shortcut_services", *shortcut_services(rows));
  audit.check("recovery_shortcut_services", recovery_shortcut_services(rows));
  audit.check("mobile_capture_services", mobile_capture_services(app));
  audit.check("sensitive_meeting_services", sensitive_meeting_services(rows));
  audit.check("google_connect_services", google_connect_services(rows));
  audit.check("google_refresh_services", google_refresh_services(app.settings));
  audit.check("detection_loop_services", detection_loop_services(rows));
  audit.check("auto_record_services", auto_record_services(rows));
  audit.check("dictation_services", dictation_services(rows));
  audit.check("dictation_history_services", dictation_history_services(rows));
  audit.check("live_transcript_services", live_transcript_services(rows));
  audit.check("program_libreta_services",
              program_libreta_services(shell_access, app.managed.state, app.settings));
  audit.check("recording_pill_services", recording_pill_services(shell_access, app.managed.state, app.settings));
  audit.check("meeting_prompt_services", meeting_prompt_services(app, shell_access));
  audit.check("program_tray_calendar_services", program_tray_calendar_services(app, shell_access, program->tray_menu));
  audit.check("program_room_offer_services", program_room_offer_services(shell_access, app));
  audit.check("tray_services", tray_services(app, shell_access, program->tray_menu));
  audit.check("update_state_services", update_state_services(app, shell_access));
  audit.check("update_check_services", update_check_services(app, shell_access, program->setup.main_window));
  audit.check("update_install_services",
              update_install_services(app, shell_access, program->setup.main_window, program->events));
  audit.check("whats_new_services", whats_new_services(app));
  // What bind_program_rows hands to single areas' binders.
  audit.check("cloud_row_services", cloud_row_services());
  audit.check("update_row_services", update_row_services(rows));
  audit.check("setup_row_services", setup_row_services(rows));
  audit.check("recording_start_row_services", recording_start_row_services(rows));
  audit.check("command_answer_row_services", command_answer_row_services(rows));
  audit.check("window_row_services", window_row_services(rows));
  audit.check("permission_request_row_services", permission_request_row_services(rows));
  audit.check("menubar_row_services", menubar_row_services(rows));
  audit.check("palette_row_services", palette_row_services(rows));
  audit.check("speaker_row_services", speaker_row_services(rows));
  audit.check("recall_row_services", recall_row_services(rows));
  audit.check("dictation_row_services", dictation_row_services(rows));
  audit.check("voice_row_services", voice_row_services(rows));
  audit.check("coach_row_services", coach_row_services(rows));
  audit.check("coach_model_row_services", coach_model_row_services(rows));
  audit.check("call_answer_services", call_answer_services(rows));
  audit.check("settings_input_services", settings_input_services(rows));
  audit.check("space_command_services", space_command_services(rows));
  audit.check("library_record_row_services", library_record_row_services(rows));
  audit.check("import_services", import_services(rows));
  audit.check("delete_meeting_services", delete_meeting_services(rows));
  audit.check("note_discard_services", note_discard_services(rows));
  audit.check("meeting_library_row_services", meeting_library_row_services(rows));
  audit.check("library_digest_row_services", library_digest_row_services(rows));
  audit.check("meeting_edit_row_services", meeting_edit_row_services(rows));
  audit.check("space_row_services", space_row_services(rows));
  audit.check("automations_services", automations_services(rows));
  audit.check("calendar_note_services", calendar_note_services(rows));
  audit.check("recording_pill_row_services", recording_pill_row_services(rows));
  audit.check("note_row_services", note_row_services(rows));
  audit.check("libreta_row_services", libreta_row_services(rows));
  audit.check("assistant_terminal_services", assistant_terminal_services(rows));
  audit.check("recall_readiness_services", recall_readiness_services(rows));
  audit.check("program_selected_text_services", program_selected_text_services(rows));
  audit.check("program_global_shortcut_services", program_global_shortcut_services(rows));
  audit.check("quick_thought_key_services", quick_thought_key_services(rows));
  audit.check("summary_retry_services", summary_retry_services(rows));
  audit.check("program_set_shortcut_services", program_set_shortcut_services(rows));
  audit.check("dictation_preference_row_services", dictation_preference_row_services(rows));
  audit.check("program_menubar_services", program_menubar_services(app));
  audit.check("meeting_link_services", meeting_link_services(shell_access, program->setup.main_window, app.settings));
  audit.check("cli_row_services", cli_row_services(rows));
  audit.check("connector_services", connector_services(rows));
  audit.check("post_meeting_services", post_meeting_services(rows));
  audit.check("shortcut_row_services", shortcut_row_services(rows));
  audit.check("window_command_services", window_command_services(rows));
  audit.check("settings_update_services", settings_update_services(rows));
  audit.check("about_you_services", about_you_services(rows));
  audit.check("ui_language_services", ui_language_services(rows));
  audit.check("section_paste_services", section_paste_services(rows));
  audit.check("consent_notice_services", consent_notice_services(rows));
  audit.check("desktop_request_services", desktop_request_services(rows));
  const auto restore = dictation_restore_services(rows);
  audit.check("dictation_restore_services", restore);
  audit.check("dictation_delivery_services", dictation_delivery_services(rows, restore));
  audit.check("command_shortcut_services", command_shortcut_services(rows));
  audit.check("artifacts_watcher_services", artifacts_watcher_services(shell_access, app.settings));
  audit.check("capture_indicator_services",
              capture_indicator_services(tray_services(app, shell_access, program->tray_menu), app.settings));
  audit.check("tray_update_services",
              tray_update_services(app, shell_access, program->setup.main_window, program->events));
  // Made inside the areas over what the program hands them.
  audit.check("process_watch_services", desktop_calendar::calendar_watch::process_watch_services());
  audit.check("system_monitor_services", desktop_settings::commands::system_monitor_services(shell_access));
  audit.check("system_request_services",
              desktop_settings::commands::system_request_services(permission_request_row_services(rows).shell));
  audit.check("system_insertion_services",
              desktop_dictation::text_insertion::system_insertion_services(
                  field_runner(rows.shell), platform::desktop_context::system_window_probe(), std::nullopt,
                  std::chrono::milliseconds{0}));
  audit.check("speaker_download_services",
              desktop_library::speaker_setup::speaker_download_services(speaker_row_services(rows)));
  audit.check("meeting_edit_services", desktop_library::meeting_edit_services(meeting_edit_row_services(rows)));
  audit.check("resummarize_meeting_services",
              desktop_library::resummarize_meeting_services(meeting_edit_row_services(rows)));
  audit.check("voice_identity_services", desktop_library::voice_identity_services(voice_row_services(rows)));
  audit.check("recall_chat_services", desktop_recall::recall_chat_services(recall_row_services(rows)));
  audit.check("coach_setup_services", desktop_coach::coach_setup_services(coach_model_row_services(rows)));
  audit.check("needs_setup_services", desktop_setup::commands::needs_setup_services(setup_row_services(rows)));
  audit.check("paste_last_key_services", desktop_shortcuts::dictation_experience::paste_last_key_services(
                                             recovery_shortcut_services(rows), 0));
  audit.check("abandoned_capture_services",
              desktop_recording::commands::abandoned_capture_services(*app.managed.state, program->setup.notify));
  // Each run of the processing tick announces over its own record; the program's
  // follow-up is made over the state and the set-up's notice.
  const auto followup = desktop_recording::commands::processing_followup_for(*app.managed.state, program->setup.notify);
  desktop_recording::commands::ProcessingRun run;
  audit.check("processing_notice_services", desktop_recording::commands::processing_notice_services(followup, run));
  // A share's steps are made over the signed-in session of the moment; any will do to
  // see what they set.
  const auto cloud = cloud_services(rows);
  const desktop_accounts::cloud_account::AuthorizedSession session;
  audit.check("create_steps", desktop_sharing::sharing::create_steps(cloud, session, {}));
  std::optional<UserError> list_failed;
  audit.check("reconcile_steps",
              desktop_sharing::sharing::reconcile_steps(cloud, session, config::Config{}, list_failed));
  // The live-asset worker's downloads at start-up, over the set-up rows' services.
  audit.check("model_download_services", desktop_setup::commands::model_download_services(setup_row_services(rows)));
  // The voice rows' binder makes the one voice sample session over these.
  audit.check("program_voice_enrollment_services",
              desktop_library::commands::program_voice_enrollment_services(app.settings));

  EXPECT_TRUE(audit.unset().empty()) << fmt::format("{}", fmt::join(audit.unset(), "\n"));
  std::vector<std::string> unreached;
  for (const auto& record : generated::services_records)
    if (!audit.reached(record.name)) unreached.push_back(fmt::format("{} ({})", record.name, record.header));
  EXPECT_TRUE(unreached.empty()) << "records no maker here reaches:\n" << fmt::format("{}", fmt::join(unreached, "\n"));
  for (const auto& allowed : empty_by_design)
    EXPECT_TRUE(!allowed.always || audit.seen_empty(allowed.slot)) << allowed.slot << " is allowed empty but the program sets it";

  // Beyond being set: the settings are the program's one reader, and the login item the
  // one it was given.
  EXPECT_EQ(program->setup.settings, rows.app.settings);
  EXPECT_EQ(recording_start_services(rows).settings, rows.app.settings);
  EXPECT_EQ(google_connect_services(rows).settings, rows.app.settings);
  EXPECT_EQ(recovery_row_services(rows).recovery.settings, rows.app.settings);
  const auto settings = settings_row_services(rows);
  EXPECT_NE(settings.opener(), nullptr);
  EXPECT_EQ(settings.login_item, &login_item) << "the login item the program was given reaches the settings rows";
  EXPECT_NE(program_opener(), nullptr);

  const auto offers = program_room_offer_services(rows.shell, app);
  // The front tab is the platform's reader: outside an X11 session it names what it needs.
  ASSERT_TRUE(offers.front_tab);
  const test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  const auto tab = offers.front_tab();
  ASSERT_FALSE(tab);
  EXPECT_EQ(tab.error().text(), "Reading the front browser tab needs an X11 session.");
}

TEST_F(Program, EveryRowIsBoundAndThePopoversActionsAnswerFromABody) {
  dd::Rows table;
  desktop_shell::bind_webview_commands(table, std::make_shared<desktop_shell::WebviewTables>());
  bind_program_rows(table, rows);
  EXPECT_TRUE(table.unbound().empty());
  dd::Managed managed;
  managed.manage(app.managed.state);
  managed.manage(app.managed.shortcuts);
  managed.manage(app.managed.import_selection);
  managed.manage(app.managed.mobile_watcher);
  desktop_test_support::FakeInvoke invoke(table, dd::Grants::built_in(), managed);
  // Actions that need no capture device: each answers, none says it is not in the build.
  for (const char* action : {"close", "new-note", "keep-recording"}) {
    const auto answer = invoke.answer("cmd_menubar_action", nlohmann::json{{"action", action}}, "menubar");
    EXPECT_TRUE(answer.ok) << action << ": " << answer.json;
    EXPECT_EQ(answer.json.find("not available"), std::string::npos) << action << ": " << answer.json;
  }
  EXPECT_TRUE(shell.has_window("libreta")) << "the popover's New note opens the note window";
}

// Every answer a row gives is a text the release program carries: when no text of it says
// "not available in this build", no row can answer that, whatever its arguments. Cheaper
// and wider than running each row, and it also covers the rows no page calls yet.
TEST(ReleaseProgram, NoTextItCarriesSaysAFeatureIsNotInTheBuild) {
  constexpr std::string_view phrase = "not available in this build";
  std::ifstream in(PELLUM_APP_BINARY, std::ios::binary);
  ASSERT_TRUE(in) << PELLUM_APP_BINARY;
  std::vector<char> chunk(std::size_t{1} << 22);
  std::string window;  // the chunk with the previous chunk's tail, so no match is split
  std::uint64_t offset = 0;
  std::vector<std::string> found;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    const std::size_t kept = window.size();
    window.append(chunk.data(), got);
    for (std::size_t at = window.find(phrase); at != std::string::npos; at = window.find(phrase, at + 1)) {
      // The whole text around the match, up to the NULs that end C strings.
      std::size_t begin = window.rfind('\0', at);
      begin = begin == std::string::npos ? 0 : begin + 1;
      const std::size_t end = window.find('\0', at);
      found.push_back(fmt::format("at {}: {}", offset - kept + at, window.substr(begin, end - begin)));
    }
    offset += got;
    window.erase(0, window.size() - std::min(window.size(), phrase.size() - 1));
  }
  EXPECT_TRUE(found.empty()) << fmt::format("{}", fmt::join(found, "\n"));
}

}  // namespace
}  // namespace orvane::desktop_app::composition
