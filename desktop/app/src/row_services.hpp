// The services the program's binders hand to single areas' binders, each made by one
// function, so the composition test reads the very records the program binds.
#pragma once

#include "orvane/desktop_accounts/connector_rows.hpp"
#include "orvane/desktop_calendar/calendar_note_lookup.hpp"
#include "orvane/desktop_calendar/meeting_links.hpp"
#include "orvane/desktop_coach/coach_model_rows.hpp"
#include "orvane/desktop_coach/coach_rows.hpp"
#include "orvane/desktop_dictation/dictation_preference_rows.hpp"
#include "orvane/desktop_dictation/dictation_rows.hpp"
#include "orvane/desktop_dictation/dictation_target.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/section_paste.hpp"
#include "orvane/desktop_dictation/selected_text_command.hpp"
#include "orvane/desktop_library/automations.hpp"
#include "orvane/desktop_library/library_digest_rows.hpp"
#include "orvane/desktop_library/meeting_archive.hpp"
#include "orvane/desktop_library/meeting_edit_rows.hpp"
#include "orvane/desktop_library/meeting_import.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/desktop_library/note_commands.hpp"
#include "orvane/desktop_library/post_meeting.hpp"
#include "orvane/desktop_library/space_commands.hpp"
#include "orvane/desktop_library/space_inputs.hpp"
#include "orvane/desktop_library/speaker_rows.hpp"
#include "orvane/desktop_library/summary_retries.hpp"
#include "orvane/desktop_library/voice_rows.hpp"
#include "orvane/desktop_libreta/libreta_commands.hpp"
#include "orvane/desktop_main/command_answer_rows.hpp"
#include "orvane/desktop_main/settings_inputs.hpp"
#include "orvane/desktop_recall/assistant_terminal.hpp"
#include "orvane/desktop_recall/recall_chat_rows.hpp"
#include "orvane/desktop_recall/recall_readiness.hpp"
#include "orvane/desktop_recording/quick_thought_key.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"
#include "orvane/desktop_recording/recording_requests.hpp"
#include "orvane/desktop_recording/recording_start_rows.hpp"
#include "orvane/desktop_settings/permission_request_rows.hpp"
#include "orvane/desktop_settings/settings_update.hpp"
#include "orvane/desktop_setup/about_you.hpp"
#include "orvane/desktop_setup/cli_setup_rows.hpp"
#include "orvane/desktop_setup/setup_rows.hpp"
#include "orvane/desktop_setup/ui_language.hpp"
#include "orvane/desktop_sharing/cloud_account_rows.hpp"
#include "orvane/desktop_shortcuts/global_shortcut_settings.hpp"
#include "orvane/desktop_shortcuts/palette_rows.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "orvane/desktop_state/call_answers.hpp"
#include "orvane/desktop_state/library_records.hpp"
#include "orvane/desktop_updates/update_rows.hpp"
#include "orvane/desktop_windows/menubar.hpp"
#include "orvane/desktop_windows/menubar_rows.hpp"
#include "orvane/desktop_windows/window_commands.hpp"
#include "orvane/desktop_windows/window_rows.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_sharing::cloud_account::CloudRowServices cloud_row_services();
desktop_updates::commands::UpdateRowServices update_row_services(const RowServices& services);
desktop_setup::commands::SetupRowServices setup_row_services(const RowServices& services);
desktop_recording::commands::RecordingStartRowServices recording_start_row_services(const RowServices& services);
desktop_main::commands::CommandAnswerRowServices command_answer_row_services(const RowServices& services);
desktop_windows::WindowRowServices window_row_services(const RowServices& services);
desktop_settings::permission_requests::PermissionRequestRowServices permission_request_row_services(
    const RowServices& services);
desktop_windows::commands::MenubarRowServices menubar_row_services(const RowServices& services);
desktop_shortcuts::palette_dispatch::PaletteRowServices palette_row_services(const RowServices& services);
desktop_library::speaker_setup::SpeakerRowServices speaker_row_services(const RowServices& services);
desktop_recall::RecallRowServices recall_row_services(const RowServices& services);
desktop_dictation::DictationRowServices dictation_row_services(const RowServices& services);
desktop_library::VoiceRowServices voice_row_services(const RowServices& services);
desktop_coach::CoachRowServices coach_row_services(const RowServices& services);
desktop_coach::CoachModelRowServices coach_model_row_services(const RowServices& services);
desktop_state::call_detect::CallAnswerServices call_answer_services(const RowServices& services);
desktop_main::commands::SettingsInputServices settings_input_services(const RowServices& services);
desktop_library::space_commands::SpaceCommandServices space_command_services(const RowServices& services);
desktop_state::LibraryRecordRowServices library_record_row_services(const RowServices& services);

// Made in the files of their binders (rows_import.cpp, rows_gates.cpp, rows_library.cpp, …).
desktop_library::meeting_import::ImportServices import_services(const RowServices& services);
desktop_library::commands::DeleteMeetingServices delete_meeting_services(const RowServices& services);
desktop_library::commands::NoteDiscardServices note_discard_services(const RowServices& services);
desktop_library::MeetingLibraryRowServices meeting_library_row_services(const RowServices& services);
desktop_library::LibraryDigestRowServices library_digest_row_services(const RowServices& services);
desktop_library::MeetingEditRowServices meeting_edit_row_services(const RowServices& services);
desktop_library::space_commands::SpaceRowServices space_row_services(const RowServices& services);
desktop_library::automations::AutomationsServices automations_services(const RowServices& services);
desktop_calendar::calendar_notes::CalendarNoteServices calendar_note_services(const RowServices& services);
desktop_recording::RecordingPillRowServices recording_pill_row_services(const RowServices& services);
desktop_library::NoteRowServices note_row_services(const RowServices& services);
desktop_libreta::LibretaRowServices libreta_row_services(const RowServices& services);
desktop_recall::commands::AssistantTerminalServices assistant_terminal_services(const RowServices& services);
desktop_recall::commands::RecallReadinessServices recall_readiness_services(const RowServices& services);
desktop_dictation::commands::SelectedTextServices program_selected_text_services(const RowServices& services);
desktop_shortcuts::commands::GlobalShortcutServices program_global_shortcut_services(const RowServices& services);
desktop_recording::commands::QuickThoughtKeyServices quick_thought_key_services(const RowServices& services);
desktop_library::summary_retries::SummaryRetryServices summary_retry_services(const RowServices& services);
desktop_shortcuts::commands::SetShortcutServices program_set_shortcut_services(const RowServices& services);
desktop_dictation::DictationPreferenceRowServices dictation_preference_row_services(const RowServices& services);
desktop_windows::commands::MenubarServices program_menubar_services(const StartedApp& app);
// The dictation's return to its target field, and the delivery of its text there over
// that same restore (they share the remembered window of the program's own).
desktop_dictation::commands::RestoreServices dictation_restore_services(const RowServices& services);
desktop_dictation::text_insertion::DeliveryServices dictation_delivery_services(
    const RowServices& services, const desktop_dictation::commands::RestoreServices& restore);
// The selected-text commands' shortcut, registered by the set-up.
desktop_dictation::commands::CommandShortcutServices command_shortcut_services(const RowServices& services);
// A meeting link's delivery: the main window forward, the pages told; `main_window`
// must outlive the services.
desktop_calendar::commands::MeetingLinkServices meeting_link_services(
    const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window,
    std::shared_ptr<const desktop_state::Settings> settings);
desktop_setup::cli_setup::CliRowServices cli_row_services(const RowServices& services);
desktop_accounts::connector::ConnectorServices connector_services(const RowServices& services);
desktop_library::post_meeting::PostMeetingServices post_meeting_services(const RowServices& services);
desktop_shortcuts::shortcut_manager::ShortcutRowServices shortcut_row_services(const RowServices& services);
desktop_windows::commands::WindowCommandServices window_command_services(const RowServices& services);
desktop_settings::commands::SettingsUpdateServices settings_update_services(const RowServices& services);
desktop_setup::commands::AboutYouServices about_you_services(const RowServices& services);
desktop_setup::commands::UiLanguageServices ui_language_services(const RowServices& services);
// The desktop-control poller's answers to the command line's recording requests.
desktop_recording::commands::DesktopRequestServices desktop_request_services(const RowServices& services);
// The tray's paste of the latest note's section, over the program's settings.
desktop_dictation::commands::SectionPasteServices section_paste_services(const RowServices& services);

}  // namespace orvane::desktop_app
