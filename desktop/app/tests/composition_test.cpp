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
#include <string>
#include <string_view>
#include <vector>

#include "actions.hpp"
#include "app_context.hpp"
#include "call_prompt_services.hpp"
#include "call_services.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_calendar/google_connect.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_library/sensitive_meetings.hpp"
#include "orvane/desktop_settings/permission_commands.hpp"
#include "orvane/desktop_settings/recovery_rows.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"
#include "orvane/desktop_shell/webviews.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"
#include "recording_session_services.hpp"
#include "rows.hpp"
#include "shell_entry.hpp"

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

// One struct's slots by name, each with whether it is set.
struct Slot {
  const char* name;
  bool set;
};
void expect_all_set(std::string_view area, const std::vector<Slot>& slots) {
  for (const auto& slot : slots) EXPECT_TRUE(slot.set) << area << "::" << slot.name << " is left unset";
}
template <class F>
bool set(const F& f) {
  return static_cast<bool>(f);
}

struct Program : ::testing::Test {
  test_support::TempDir autostart;
  FakeShell shell;
  StartedApp app = started_app();
  desktop_main::setup::AutostartLoginItem login_item{autostart.path(), "/usr/bin/pellum-app"};
  std::unique_ptr<Composition> program =
      compose_program(app, &login_item, [this] { return &shell; }, [] { return nullptr; });
  const RowServices& rows = *program->rows;
};

TEST_F(Program, EveryServiceAUsersActionGoesThroughIsSet) {
  const auto tray = tray_action_services(rows);
  expect_all_set("TrayActionServices",
                 {{"settings", set(tray.settings)},
                  {"calendar_event", set(tray.calendar_event)},
                  {"open_link", set(tray.open_link)},
                  {"open_path", set(tray.open_path)},
                  {"start_recording_from_reminder", set(tray.start_recording_from_reminder)},
                  {"request_recording_stop", set(tray.request_recording_stop)},
                  {"stop_live_transcript", set(tray.stop_live_transcript)},
                  {"stop_dictation", set(tray.stop_dictation)},
                  {"stop_copilot_surface", set(tray.stop_copilot_surface)},
                  {"start_copilot_surface", set(tray.start_copilot_surface)},
                  {"start_quick_thought", set(tray.start_quick_thought)},
                  {"sensitive_start", set(tray.sensitive_start)},
                  {"copy_last_dictation", set(tray.copy_last_dictation)},
                  {"paste_last_dictation", set(tray.paste_last_dictation)},
                  {"reprocess_last_dictation", set(tray.reprocess_last_dictation)},
                  {"start_assistant_session", set(tray.start_assistant_session)},
                  {"paste_meeting_section", set(tray.paste_meeting_section)},
                  {"run_tray_update", set(tray.run_tray_update)}});

  const auto pill = pill_services(rows);
  expect_all_set("PillServices", {{"libreta_folded", set(pill.libreta_folded)},
                                  {"open_libreta_window", set(pill.open_libreta_window)},
                                  {"open_menubar_window", set(pill.open_menubar_window)}});

  const auto cleanup = exit_cleanup_services(app);
  expect_all_set("ExitCleanupServices",
                 {{"write_coach_stop", set(cleanup.write_coach_stop)}, {"kill_session", set(cleanup.kill_session)}});

  const auto& setup = program->setup;
  expect_all_set("SetupServices", {{"settings", setup.settings == rows.app.settings},
                                   {"reset_assistant_workspace", set(setup.reset_assistant_workspace)},
                                   {"build_tray", set(setup.build_tray)},
                                   {"notify", set(setup.notify)},
                                   {"quick_thought_key_loop", set(setup.quick_thought_key_loop)},
                                   {"desktop_control_loop", set(setup.desktop_control_loop)},
                                   {"register_selected_text_shortcut", set(setup.register_selected_text_shortcut)},
                                   {"prune_empty_recordings_once", set(setup.prune_empty_recordings_once)},
                                   {"recover_pending_movs", set(setup.recover_pending_movs)},
                                   {"recover_interrupted_archives", set(setup.recover_interrupted_archives)}});

  const auto session = recording_session_services(rows);
  expect_all_set("RecordingSessionServices",
                 {{"settings", set(session.settings)},
                  {"current_call", set(session.current_call)},
                  {"detect_call_app", set(session.detect_call_app)},
                  {"release_dictation_microphone", set(session.release_dictation_microphone)},
                  {"start_stem_transcription", set(session.start_stem_transcription)},
                  {"drain_stem_transcription", set(session.drain_stem_transcription)},
                  {"start_active_speaker_poller", set(session.start_active_speaker_poller)},
                  {"mark_live_transcript_section", set(session.mark_live_transcript_section)},
                  {"announce_consent", set(session.announce_consent)},
                  {"start_processing_follow_up", set(session.start_processing_follow_up)},
                  {"main_window_focused", set(session.main_window_focused)}});

  const auto start = recording_start_services(rows);
  expect_all_set("RecordingStartServices", {{"settings", start.settings == rows.app.settings},
                                            {"run_session", set(start.run_session)},
                                            {"prepare_recording_note", set(start.prepare_recording_note)},
                                            {"capture_gate", set(start.capture_gate)},
                                            {"refresh_capture_indicators", set(start.refresh_capture_indicators)}});

  const auto status = program_capture_status_services(rows);
  expect_all_set("CaptureStatusServices", {{"settings", set(status.settings)},
                                           {"transcription_setup", set(status.transcription_setup)},
                                           {"recording_error_code", set(status.recording_error_code)},
                                           {"call_end_notice", set(status.call_end_notice)}});

  const auto menubar = menubar_action_services(shell, rows);
  expect_all_set("MenubarActionServices", {{"show_main_window", set(menubar.show_main_window)},
                                           {"set_pending_call_app", set(menubar.set_pending_call_app)},
                                           {"clear_pending_call_app", set(menubar.clear_pending_call_app)},
                                           {"start_call_recording", set(menubar.start_call_recording)},
                                           {"keep_recording_after_call", set(menubar.keep_recording_after_call)},
                                           {"paste_last_dictation", set(menubar.paste_last_dictation)},
                                           {"new_note", set(menubar.new_note)},
                                           {"quit", set(menubar.quit)}});

  const auto palette = palette_services(rows);
  expect_all_set("PaletteServices",
                 {{"settings", set(palette.settings)},
                  {"native_call_helper", set(palette.native_call_helper)},
                  {"start_recording", set(palette.start_recording)},
                  {"stop_recording", set(palette.stop_recording)},
                  {"refresh_capture_indicators", set(palette.refresh_capture_indicators)},
                  {"start_live_transcript", set(palette.start_live_transcript)},
                  {"stop_live_transcript", set(palette.stop_live_transcript)},
                  {"start_dictation", set(palette.start_dictation)},
                  {"stop_dictation", set(palette.stop_dictation)},
                  {"copy_last_dictation", set(palette.copy_last_dictation)},
                  {"paste_last_dictation", set(palette.paste_last_dictation)},
                  {"reprocess_last_dictation", set(palette.reprocess_last_dictation)},
                  {"restore_raw_last_dictation", set(palette.restore_raw_last_dictation)},
                  {"start_sensitive_meeting", set(palette.start_sensitive_meeting)},
                  {"stop_sensitive_meeting", set(palette.stop_sensitive_meeting)},
                  {"show_main_window", set(palette.show_main_window)},
                  {"new_note", set(palette.new_note)},
                  {"open_console", set(palette.open_console)},
                  {"open_path", set(palette.open_path)},
                  {"upcoming_meetings", set(palette.upcoming_meetings)},
                  {"emit", set(palette.emit)}});
  const auto& events = program->events;
  expect_all_set("EventServices", {{"wake_calendar_watch", set(events.wake_calendar_watch)},
                                   {"hide_menubar_on_blur", set(events.hide_menubar_on_blur)},
                                   {"refresh_tray_from_state", set(events.refresh_tray_from_state)},
                                   {"open_meeting_link", set(events.open_meeting_link)},
                                   {"stop_coach_on_exit", set(events.stop_coach_on_exit)}});
  expect_all_set("QuitServices", {{"recording_running", set(program->quit.recording_running)},
                                  {"request_recording_stop", set(program->quit.request_recording_stop)}});

  const auto reminder = reminder_action_services(rows);
  expect_all_set("ReminderActionServices",
                 {{"open_link", set(reminder.open_link)},
                  {"show_main_window", set(reminder.show_main_window)},
                  {"emit", set(reminder.emit)},
                  {"start_recording_from_reminder", set(reminder.start_recording_from_reminder)},
                  {"show_meeting_prompt", set(reminder.show_meeting_prompt)},
                  {"close_meeting_prompt_window", set(reminder.close_meeting_prompt_window)}});

  const auto shortcuts = shortcut_services(rows);
  expect_all_set("ShortcutServices", {{"settings", set(shortcuts->settings)},
                                      {"register_hotkey", set(shortcuts->register_hotkey)},
                                      {"unregister_hotkey", set(shortcuts->unregister_hotkey)},
                                      {"start_dictation", set(shortcuts->start_dictation)},
                                      {"start_quick_thought", set(shortcuts->start_quick_thought)},
                                      {"request_recording_stop", set(shortcuts->request_recording_stop)},
                                      {"refresh_capture_indicators", set(shortcuts->refresh_capture_indicators)},
                                      {"notify", set(shortcuts->notify)},
                                      {"live_transcript_shortcut", set(shortcuts->live_transcript_shortcut)},
                                      {"toggle_palette", set(shortcuts->toggle_palette)}});

  const auto permissions = permission_row_services(rows);
  expect_all_set("PermissionRowServices",
                 {{"settings", set(permissions.settings)},
                  {"readiness.batch_backend", set(permissions.readiness.batch_backend)},
                  {"readiness.live_backend", set(permissions.readiness.live_backend)},
                  {"readiness.compressed_audio", set(permissions.readiness.compressed_audio)},
                  {"readiness.input_device_count", set(permissions.readiness.input_device_count)},
                  {"readiness.call_capture", set(permissions.readiness.call_capture)},
                  {"readiness.google_problem", set(permissions.readiness.google_problem)},
                  {"active_work", set(permissions.active_work)}});

  const auto settings = settings_row_services(rows);
  expect_all_set("SettingsRowServices", {{"settings", set(settings.settings)},
                                         {"opener", set(settings.opener) && settings.opener() != nullptr},
                                         {"restart", set(settings.restart)},
                                         {"active_work", set(settings.active_work)},
                                         {"permission_rows", set(settings.permission_rows)}});
  EXPECT_EQ(settings.login_item, &login_item) << "the login item the program was given reaches the settings rows";
  expect_all_set("post-meeting and folder openers", {{"program_opener", program_opener() != nullptr}});

  const auto extras = recording_extras_services(rows);
  expect_all_set("RecordingExtrasRowServices", {{"open_folder", set(extras.open_folder)},
                                                {"open_link", set(extras.open_link)},
                                                {"home", set(extras.home)},
                                                {"processing_error_code", set(extras.processing_error_code)},
                                                {"reset_shortcut_presses", set(extras.reset_shortcut_presses)}});

  const auto google = google_connect_services(rows);
  expect_all_set("ConnectServices", {{"settings", google.settings == rows.app.settings},
                                     {"open_browser", set(google.open_browser)},
                                     {"show_main_window", set(google.show_main_window)},
                                     {"refresh_now", set(google.refresh_now)},
                                     {"runtime", set(google.runtime)}});

  const auto recovery = recovery_row_services(rows);
  expect_all_set("RecoveryServices", {{"settings", recovery.recovery.settings == rows.app.settings},
                                      {"process_file", set(recovery.recovery.process_file)},
                                      {"start_processing_followup", set(recovery.recovery.start_processing_followup)},
                                      {"pointer_path", set(recovery.recovery.pointer_path)},
                                      {"read_pointer", set(recovery.recovery.read_pointer)}});

  const auto sensitive = sensitive_meeting_services(rows);
  expect_all_set("SensitiveMeetingServices", {{"start_assistant_meeting", set(sensitive.start_assistant_meeting)},
                                              {"notify", set(sensitive.notify)},
                                              {"session_program", set(sensitive.session_program)},
                                              {"write_to_session", set(sensitive.write_to_session)}});

  const auto prompt = call_prompt_services(rows);
  expect_all_set("CallPromptServices",
                 {{"start_recording", set(prompt.start_recording)}, {"call_prompt_title", set(prompt.call_prompt_title)}});
  const auto automatic = auto_record_services(rows);
  expect_all_set("AutoRecordServices", {{"consent_disclosure", set(automatic.consent_disclosure)},
                                        {"live_capture_plan", set(automatic.live_capture_plan)},
                                        {"gate_capture_action", set(automatic.gate_capture_action)},
                                        {"clear_call_end_notice", set(automatic.clear_call_end_notice)},
                                        {"spawn_recording_worker", set(automatic.spawn_recording_worker)}});

  const auto offers = program_room_offer_services(rows.shell, app);
  expect_all_set("RoomOfferServices", {{"front_tab", set(offers.front_tab)}});
  // The front tab is the platform's reader: outside an X11 session it names what it needs.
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
