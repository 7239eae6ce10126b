// The program's rows: each area's binder, in one place, so the tests bind what the
// program binds.
#include "rows.hpp"

#include <filesystem>
#include <memory>

#include "orvane/base/data_files.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/logo_rows.hpp"
#include "orvane/desktop_accounts/provider_key_rows.hpp"
#include "orvane/desktop_calendar/calendar_rows.hpp"
#include "orvane/desktop_calendar/calendar_source_rows.hpp"
#include "orvane/desktop_call_prompts/call_gates.hpp"
#include "orvane/desktop_call_prompts/meeting_reminder_rows.hpp"
#include "orvane/desktop_calls/call_capture.hpp"
#include "orvane/desktop_coach/coach_model_rows.hpp"
#include "orvane/desktop_coach/coach_rows.hpp"
#include "orvane/desktop_coach/coach_settings.hpp"
#include "orvane/desktop_dictation/dictation_mic_test.hpp"
#include "orvane/desktop_dictation/dictation_rows.hpp"
#include "orvane/desktop_library/document_rows.hpp"
#include "orvane/desktop_library/library_rows.hpp"
#include "orvane/desktop_library/sensitive_meetings.hpp"
#include "orvane/desktop_library/space_inputs.hpp"
#include "orvane/desktop_library/speaker_rows.hpp"
#include "orvane/desktop_library/summary_usage.hpp"
#include "orvane/desktop_library/voice_rows.hpp"
#include "orvane/desktop_main/coach_model.hpp"
#include "orvane/desktop_main/command_answer_rows.hpp"
#include "orvane/desktop_main/desktop_lookups.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_main/settings_inputs.hpp"
#include "orvane/desktop_main/summary_providers_rows.hpp"
#include "orvane/desktop_recall/recall_chat_rows.hpp"
#include "orvane/desktop_recording/background_threads.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/capture_helpers.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_recording/finished_output.hpp"
#include "orvane/desktop_recording/live_transcript.hpp"
#include "orvane/desktop_recording/processing_followup.hpp"
#include "orvane/desktop_recording/quick_thought_key.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_recording/recording_requests.hpp"
#include "orvane/desktop_recording/recording_rows.hpp"
#include "orvane/desktop_recording/recording_start_rows.hpp"
#include "orvane/desktop_settings/permission_request_rows.hpp"
#include "orvane/desktop_settings/recovery_rows.hpp"
#include "orvane/desktop_setup/setup_rows.hpp"
#include "orvane/desktop_setup/tool_setup_rows.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"
#include "orvane/desktop_shortcuts/palette_rows.hpp"
#include "orvane/desktop_state/call_answers.hpp"
#include "orvane/desktop_state/library_records.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/desktop_tray/pill_action_rows.hpp"
#include "orvane/desktop_updates/update_rows.hpp"
#include "orvane/desktop_windows/menubar_rows.hpp"
#include "orvane/desktop_windows/window_rows.hpp"
#include "actions.hpp"
#include "call_services.hpp"
#include "capture_services.hpp"
#include "libreta_services.hpp"
#include "recording_session_services.hpp"
#include "row_services.hpp"
#include "updates.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_setup/setup_state.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/storage/process.hpp"

namespace orvane::desktop_app {

// The cloud rows over the configured web address and the system's opener, after the
// desktop's link check.
desktop_sharing::cloud_account::CloudRowServices cloud_row_services() {
  return {[] { return cloud::cloud_sync::web_base(); },
          program_link_opener<cloud::cloud_sync::CloudError, cloud::cloud_sync::CloudError::Local>()};
}

// The updater's rows over the running program: its checks and install through the main
// window, what's new from the data directory, the tray's entry for a simulation.
desktop_updates::commands::UpdateRowServices update_row_services(const RowServices& services) {
  const auto& main_window = services.setup.main_window;
  return {services.app.identifier,
          services.app.managed.state,
          update_check_services(services.app, services.shell, main_window),
          update_install_services(services.app, services.shell, main_window, services.events),
          whats_new_services(services.app),
          update_state_services(services.app, services.shell)};
}

// The set-up rows and the live-asset worker at start-up download over the same services.
desktop_setup::commands::SetupRowServices setup_row_services(const RowServices& services) {
  return {services.shell, services.app.managed.state, services.runtime, services.app.settings};
}

desktop_recording::RecordingExtrasRowServices recording_extras_services(const RowServices& services) {
  desktop_recording::RecordingExtrasRowServices s;
  s.settings = services.app.settings;
  s.shell = services.shell;
  s.home = program_home;
  s.open_folder = [](const std::filesystem::path& folder) { return program_opener()->open(folder.string()); };
  s.open_link = program_link_opener<desktop_recording::commands::RecordingError,
                                    desktop_recording::commands::RecordingError::LinkNotOpened>();
  s.phone_shortcut_link = PELLUM_PHONE_SHORTCUT_URL;
  s.call_end = call_end_notice_services(services);
  // A failed discard reads as the recording failures do in the processing context.
  s.processing_error_code = [](std::string_view detail) {
    using desktop_calls::call_capture::ErrorContext;
    return std::string(desktop_calls::call_capture::recording_error_code(detail, ErrorContext::Processing));
  };
  s.reset_shortcut_presses = [manager = services.app.managed.shortcuts] {
    manager->with([](desktop_state::ShortcutManager& shortcuts) { shortcuts.reset_hold_states(); });
  };
  return s;
}

namespace {

// The note beside a recording that starts: the libreta with the recording's title, the
// event's attendees and, for a call, the call app's name from call detection. A
// recording into a pending note keeps that note instead.
std::function<void(bool, bool, const std::optional<std::string>&, const std::optional<calendar::CalendarEvent>&)>
prepare_recording_note(const RowServices& services) {
  return [shell = services.shell,
          libreta = program_libreta_services(services.shell, services.app.managed.state, services.app.settings)](
             bool call_origin, bool note_pending, const std::optional<std::string>& title,
             const std::optional<calendar::CalendarEvent>& event) {
    desktop_state::Shell* running = shell();
    if (running == nullptr) return;
    desktop_libreta::commands::LibretaRecordingStart start;
    start.from_call = call_origin;
    start.skip = note_pending;
    start.title = title;
    if (event) {
      start.event_title = event->title;
      start.attendees = event->attendees;
    }
    if (call_origin) {
      if (const auto call = desktop_calls::call_detect::detected_call_snapshot(*program_call_detector())) {
        start.app_id = call->process;
        start.app_name = call->app;
      } else if (const auto names = desktop_call_prompts::call_detect::prompt_app_names()) {
        start.app_id = names->first;
        start.app_name = names->second;
      }
    }
    desktop_libreta::commands::open_libreta_for_recording(*running, start, libreta);
  };
}

}  // namespace

// The recording's start and stop over the shell, the set-up's indicators and the
// recording session and the capture gate, the call-end notice cleared at a start, and the
// libreta opened beside a new recording.
desktop_recording::commands::RecordingStartRowServices recording_start_row_services(const RowServices& services) {
  desktop_recording::commands::RecordingStartRowServices s;
  const auto shell = services.shell;
  const auto& setup = services.setup;
  s.start.show_main_window = [shell, &setup] {
    if (auto* running = shell()) desktop_main::commands::show_main_window(*running, setup.main_window);
  };
  s.start.emit_to_all = [shell](std::string_view event, const std::string& payload) {
    if (auto* running = shell()) (void)running->emit(event, payload);
  };
  s.start.refresh_capture_indicators = [&setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  s.stop.refresh_capture_indicators = s.start.refresh_capture_indicators;
  s.start.clear_call_end_notice = [] { desktop_call_prompts::call_detect::clear_call_end_notice(); };
  s.start.settings = services.app.settings;
  s.start.prepare_recording_note = prepare_recording_note(services);
  s.start.capture_gate = [state = services.app.managed.state] {
    desktop_dictation::commands::stop_dictation_mic_test();
    return desktop_recording::shortcut_manager::gate_capture_action(
        desktop_recording::shortcut_manager::shortcut_capture_until(), *state);
  };
  s.start.run_session =
      [session = recording_session_services(services)](desktop_recording::commands::RecordingRequest request) {
        desktop_recording::commands::run_recording_session(session, std::move(request));
      };
  s.runtime = services.runtime;
  return s;
}

namespace {

// The call prompt's Record: a call-style start from call detection, for the call's
// origin; a consent the settings require is asked in the main window.
std::function<std::expected<json::Json, UserError>(const desktop_call_prompts::commands::PromptRecordingStart&)>
call_prompt_start(const RowServices& services) {
  return
      [state = services.app.managed.state, start = recording_start_row_services(services).start](
          const desktop_call_prompts::commands::PromptRecordingStart& prompt) -> std::expected<json::Json, UserError> {
        desktop_recording::commands::StartArguments args;
        args.intent = "call";
        args.source = "call_detect";
        args.origin = "call";
        args.title = prompt.title;
        args.calendar_event = prompt.calendar_event;
        auto started = desktop_recording::commands::start_recording(*state, args, start);
        if (!started) return std::unexpected(std::move(started.error()));
        return desktop_recording::commands::start_outcome_json(*started);
      };
}

// `cmd_status`'s set-up records: the batch surface's readiness and both surfaces' set-up
// records, with what runs now.
std::function<desktop_recording::commands::TranscriptionSetup(const config::Config&,
                                                              const desktop_state::commands::ActivationProgress&)>
transcription_setup(std::shared_ptr<desktop_state::AppState> state) {
  return [state](const config::Config& config, const desktop_state::commands::ActivationProgress& progress) {
    namespace suc = desktop_setup::commands;
    const auto batch = suc::transcription_engine_availability(config);
    const auto live = config::describe_live_transcript_backend(config);
    const bool saved = progress.first_artifact_saved_at.has_value();
    const bool recording = state->recording_active->load() || state->recording_starting->load();
    const bool processing = state->processing_active->load();
    return desktop_recording::commands::TranscriptionSetup{
        suc::readiness_tree(batch),
        suc::activation_step(config, "batch", batch, progress, saved, recording, processing),
        suc::activation_step(config, "standalone-live", live, progress, saved, recording, processing)};
  };
}

}  // namespace

desktop_settings::RecoveryRowServices recovery_row_services(const RowServices& services) {
  desktop_settings::RecoveryRowServices recovery;
  recovery.runtime = services.runtime;
  recovery.recovery.settings = services.app.settings;
  recovery.recovery.process_file = desktop_recording::commands::one_call_processing(services.app.settings);
  recovery.recovery.pointer_path = [] { return base::data_dir() / base::data_files::abandoned_capture; };
  recovery.recovery.read_pointer = [](const std::filesystem::path& pointer) {
    return desktop_main::commands::read_abandoned_capture_pointer(pointer);
  };
  recovery.recovery.start_processing_followup = processing_followup_start(services);
  return recovery;
}

desktop_call_prompts::commands::CallPromptServices call_prompt_services(const RowServices& services) {
  return {services.shell, call_prompt_start(services),
          [](const desktop_call_prompts::call_detect::CallPromptState& prompts) {
            return desktop_call_prompts::commands::call_prompt_title(prompts, std::to_string(prompts.session_id));
          },
          recording_start_row_services(services).start.show_main_window};
}

// Sensitive meetings; a stop opens the assistant terminal on the saved note.
desktop_library::commands::SensitiveMeetingServices sensitive_meeting_services(const RowServices& services) {
  desktop_library::commands::SensitiveMeetingServices s;
  s.settings = services.app.settings;
  s.notify = [shell = services.shell](std::string_view title, std::string_view body) {
    notify_in_background(shell, "sensitive", title, body);
  };
  add_assistant_terminal(s, services);
  return s;
}

// The live transcript over the running shell and state; the shortcut manager's checks,
// dictation's microphone test and the processing follow-up come with their areas.
desktop_recording::commands::LiveTranscriptServices live_transcript_services(const RowServices& services) {
  desktop_recording::commands::LiveTranscriptServices live;
  live.shell = services.shell;
  live.state = services.app.managed.state;
  live.settings = services.app.settings;
  live.runtime = services.runtime;
  live.stop_dictation_mic_test = desktop_dictation::commands::stop_dictation_mic_test;
  live.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  // The live transcript's key is not taken while the shortcut manager holds the keys
  // back (a shortcut being chosen), and a session that queued a job announces it as a
  // recording's does.
  live.hotkeys_suppressed = [] { return desktop_recording::shortcut_manager::hotkeys_suppressed(); };
  live.notify = [shell = services.shell](std::string_view title, std::string_view body) {
    notify_in_background(shell, "live", title, body);
  };
  live.start_processing_follow_up = processing_followup_start(services);
  return live;
}

desktop_recording::commands::RecordingStartServices recording_start_services(const RowServices& services) {
  return recording_start_row_services(services).start;
}

desktop_coach::commands::CoachServices coach_services(const RowServices& services) {
  desktop_coach::commands::CoachServices s;
  s.state = services.app.managed.state;
  s.shell = services.shell;
  s.settings = services.app.settings;
  const auto& setup = services.setup;
  s.refresh_capture_indicators = [&setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  s.notify = [&setup](std::string_view title, std::string_view body) {
    if (setup.notify) setup.notify(title, body);
  };
  return s;
}

desktop_recording::commands::QuickThoughtKeyServices quick_thought_key_services(const RowServices& services) {
  desktop_recording::commands::QuickThoughtKeyServices keys;
  keys.start = recording_start_row_services(services).start;
  keys.notify = [&setup = services.setup](std::string_view title, std::string_view body) {
    if (setup.notify) setup.notify(title, body);
  };
  keys.hotkeys_suppressed = [] { return desktop_recording::shortcut_manager::hotkeys_suppressed(); };
  return keys;
}

desktop_recording::commands::DesktopRequestServices desktop_request_services(const RowServices& services) {
  return {.start = recording_start_row_services(services).start};
}

void add_recording_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  const auto state = services.app.managed.state;
  add_model_setup_services(setup, services);
  add_summary_setup_services(setup, services);
  add_dictation_setup_services(setup, services);
  add_palette_setup_services(setup, services);
  add_shortcut_setup_services(setup, services);
  add_dictation_key_setup_services(setup, services);
  add_call_detection_setup_services(setup, services);
  add_cloud_setup_services(setup, services);
  setup.desktop_control_loop = [state, requests = desktop_request_services(services), shell = services.shell] {
    // Once the loop has stopped the shell is withdrawn: the program is ending even when
    // no graceful quit ran.
    const auto quitting = [shell] {
      return desktop_main::commands::process_quit_state().in_progress.load() || shell() == nullptr;
    };
    desktop_recording::main::poll_desktop_control(*state, {.requests = requests, .quitting = quitting});
  };
}

void add_model_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.prepare_live_assets = [downloads =
                                   desktop_setup::commands::model_download_services(setup_row_services(services))] {
    desktop_main::commands::live_asset_install_worker(downloads);
  };
}

platform::Opener* program_opener() {
  static const std::unique_ptr<platform::Opener> opener = platform::desktop_opener(storage::process::start_opener);
  return opener.get();
}

desktop_recording::commands::CaptureStatusServices program_capture_status_services(const RowServices& services) {
  desktop_recording::commands::CaptureStatusServices capture_status;
  capture_status.settings = services.app.settings;
  capture_status.transcription_setup = transcription_setup(services.app.managed.state);
  capture_status.recording_error_code = [](std::string_view text,
                                           desktop_recording::commands::RecordingFailure context) {
    using desktop_calls::call_capture::ErrorContext;
    using desktop_recording::commands::RecordingFailure;
    const ErrorContext where = context == RecordingFailure::Start        ? ErrorContext::Start
                               : context == RecordingFailure::Processing ? ErrorContext::Processing
                                                                         : ErrorContext::Stop;
    return std::string(desktop_calls::call_capture::recording_error_code(text, where));
  };
  add_call_end_notices(capture_status);
  return capture_status;
}

// ---- The services bind_program_rows hands to single areas' binders ----

desktop_main::commands::CommandAnswerRowServices command_answer_row_services(const RowServices& services) {
  desktop_main::commands::DesktopCapabilities capabilities;
  capabilities.supports_update_check = update_check_possible(services.app);
  capabilities.website = services.app.context.settings.website;
  return {services.setup.login_item, services.app.settings, std::move(capabilities)};
}

desktop_windows::WindowRowServices window_row_services(const RowServices& services) {
  return {services.shell, services.setup.main_window};
}

desktop_settings::permission_requests::PermissionRequestRowServices permission_request_row_services(
    const RowServices& services) {
  return {services.shell};
}

desktop_windows::commands::MenubarRowServices menubar_row_services(const RowServices& services) {
  return {services.shell,
          [services](desktop_state::Shell& shell) { return menubar_action_services(shell, services); }};
}

desktop_shortcuts::palette_dispatch::PaletteRowServices palette_row_services(const RowServices& services) {
  return {services.shell, services.app.managed.state, palette_services(services), services.app.settings};
}

desktop_library::speaker_setup::SpeakerRowServices speaker_row_services(const RowServices& services) {
  return {services.shell, services.runtime, services.app.settings};
}

desktop_recall::RecallRowServices recall_row_services(const RowServices& services) {
  return {services.shell, services.app.managed.state, services.runtime, services.app.settings};
}

desktop_dictation::DictationRowServices dictation_row_services(const RowServices& services) {
  return {services.shell, services.app.managed.state};
}

// The voice identity's learning from calls reads the call app over the accessibility
// bus; the voice sample session is the binder's own.
desktop_library::VoiceRowServices voice_row_services(const RowServices& services) {
  desktop_library::VoiceRowServices voice{services.app.settings, services.runtime};
  voice.accessibility_trusted = [] {
    auto& layer = platform::accessibility::system_accessibility();
    return layer.supported() && layer.trusted();
  };
  return voice;
}

namespace {

// The Coach settings' model readiness: the local model server asked for the wanted model.
desktop_coach::commands::CoachReadiness coach_readiness(const config::Config& config) {
  const auto ready = desktop_main::commands::coach_model_readiness(config);
  return {ready.setup_needed, ready.provider, ready.model};
}

}  // namespace

desktop_coach::CoachRowServices coach_row_services(const RowServices& services) {
  return {coach_services(services), services.app.settings, coach_readiness, services.runtime};
}

// The on-device set-up answers with the Coach settings as they stand once it is done.
desktop_coach::CoachModelRowServices coach_model_row_services(const RowServices& services) {
  desktop_coach::CoachModelRowServices s{services.app.settings, services.runtime, services.shell};
  s.coach_settings = [settings = services.app.settings] {
    const auto view = desktop_coach::commands::get_coach_settings(*settings, coach_readiness);
    return nlohmann::json::parse(json::dump(json::write(view)));
  };
  return s;
}

desktop_state::call_detect::CallAnswerServices call_answer_services(const RowServices& services) {
  return {services.app.settings};
}

desktop_main::commands::SettingsInputServices settings_input_services(const RowServices& services) {
  return {services.app.settings};
}

desktop_library::space_commands::SpaceCommandServices space_command_services(const RowServices& services) {
  return {[settings = services.app.settings] { return settings->load().output_dir; }};
}

desktop_state::LibraryRecordRowServices library_record_row_services(const RowServices& services) {
  return {services.app.settings, services.runtime};
}

void bind_program_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  // ---- Each area binds its rows ----
  desktop_call_prompts::commands::bind_meeting_reminder_rows(rows, reminder_action_services(services));
  desktop_tray::main::bind_pill_action_rows(rows, pill_services(services));
  desktop_main::commands::bind_command_answer_rows(rows, command_answer_row_services(services));
  desktop_windows::bind_window_rows(rows, window_row_services(services));
  desktop_accounts::org_icons::bind_logo_rows(rows, services.app.settings);
  bind_meeting_rows(rows, services);
  desktop_settings::permission_requests::bind_permission_request_rows(rows, permission_request_row_services(services));
  bind_notes_rows(rows, services);
  desktop_windows::commands::bind_menubar_rows(rows, menubar_row_services(services));
  desktop_calendar::bind_calendar_source_rows(rows, services.app.settings);
  bind_cloud_rows(rows, services);
  bind_sharing_rows(rows, services);
  desktop_updates::commands::bind_update_rows(rows, update_row_services(services));
  desktop_setup::commands::bind_setup_rows(rows, setup_row_services(services));
  bind_settings_and_window_rows(rows, services);
  desktop_library::bind_document_rows(rows, services.app.settings);
  bind_dictation_session_rows(rows, services);
  bind_dictation_history_rows(rows, services);
  bind_gates_rows(rows, services);
  bind_import_rows(rows, services);
  bind_calendar_note_rows(rows, services);
  bind_google_rows(rows, services);
  bind_automations_rows(rows, services);
  bind_spaces_rows(rows, services);
  bind_summary_rows(rows, services);
  bind_dictation_settings_rows(rows, services);
  desktop_shortcuts::palette_dispatch::bind_palette_rows(rows, palette_row_services(services));
  bind_shortcut_rows(rows, services);
  bind_dictation_key_rows(rows, services);
  desktop_library::speaker_setup::bind_speaker_rows(rows, speaker_row_services(services));
  bind_post_meeting_rows(rows, services);
  bind_call_prompt_rows(rows, services);
  bind_permission_rows(rows, services);
  bind_pill_rows(rows, services);
  bind_cli_rows(rows, services);
  bind_terminal_rows(rows, services);
  desktop_recall::bind_recall_rows(rows, recall_row_services(services));

  // ---- The desktop library's areas, over the settings file and the folders they name ----
  desktop_recording::bind_recording_rows(rows);
  const auto capture_status = program_capture_status_services(services);
  desktop_recording::bind_capture_status_rows(rows, capture_status);
  desktop_recording::commands::bind_latest_output_rows(rows);
  desktop_recording::commands::bind_recording_start_rows(rows, recording_start_row_services(services));
  desktop_dictation::bind_dictation_rows(rows, dictation_row_services(services));
  desktop_recording::bind_live_transcript_rows(rows, live_transcript_services(services));
  desktop_calendar::bind_calendar_rows(rows);
  desktop_setup::bind_tool_setup_rows(rows);
  desktop_library::bind_voice_rows(rows, voice_row_services(services));
  desktop_coach::bind_coach_rows(rows, coach_row_services(services));
  desktop_coach::bind_coach_model_rows(rows, coach_model_row_services(services));
  desktop_accounts::provider_keys::bind_provider_key_rows(rows, services.app.settings);
  desktop_sharing::cloud_account::bind_cloud_account_rows(rows, cloud_row_services());
  desktop_library::bind_library_rows(rows, services.app.settings);
  desktop_state::call_detect::bind_call_answer_rows(rows, call_answer_services(services));
  desktop_main::commands::bind_settings_input_rows(rows, settings_input_services(services));
  desktop_library::space_commands::bind_space_update_row(rows, space_command_services(services));
  desktop_library::summary_providers::bind_summary_usage_row(rows);
  desktop_main::summary_providers::bind_summary_provider_rows(rows, services.app.settings);
  desktop_recording::bind_recording_extras_rows(rows, recording_extras_services(services));
  desktop_library::bind_sensitive_meeting_rows(rows, sensitive_meeting_services(services));
  desktop_call_prompts::bind_call_gate_rows(rows, call_prompt_services(services));
  desktop_state::bind_library_record_rows(rows, library_record_row_services(services));
  desktop_settings::bind_recovery_rows(rows, recovery_row_services(services));
}

}  // namespace orvane::desktop_app
