// The release program's composition, built by the function `enter_shell` builds it with,
// over an in-memory shell: every service slot a user's action goes through is set, and
// the popover's and the pill's actions answer from a body, never "not available".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions.hpp"
#include "app_context.hpp"
#include "call_prompt_services.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_shell/webviews.hpp"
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
  return StartedApp{"com.pellum.desktop", {},     base::data_dir(), false, config,
                    desktop::make_managed_values(desktop::make_app_state(config, config, {})),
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
  desktop::setup::AutostartLoginItem login_item{autostart.path(), "/usr/bin/pellum-app"};
  std::unique_ptr<Composition> program =
      compose_program(app, &login_item, [this] { return &shell; }, [] { return nullptr; });
  const RowServices& rows = *program->rows;
};

TEST_F(Program, EveryServiceAUsersActionGoesThroughIsSet) {
  const auto tray = tray_action_services(rows);
  expect_all_set("TrayActionServices",
                 {{"calendar_event", set(tray.calendar_event)},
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
  expect_all_set("PillServices", {{"libreta_has_open_note", set(pill.libreta_has_open_note)},
                                  {"open_libreta_window", set(pill.open_libreta_window)},
                                  {"open_menubar_window", set(pill.open_menubar_window)}});

  const auto cleanup = exit_cleanup_services(app);
  expect_all_set("ExitCleanupServices",
                 {{"write_coach_stop", set(cleanup.write_coach_stop)}, {"kill_session", set(cleanup.kill_session)}});

  const auto& setup = program->setup;
  expect_all_set("SetupServices", {{"reset_assistant_workspace", set(setup.reset_assistant_workspace)},
                                   {"build_tray", set(setup.build_tray)},
                                   {"notify", set(setup.notify)},
                                   {"quick_thought_key_loop", set(setup.quick_thought_key_loop)},
                                   {"desktop_control_loop", set(setup.desktop_control_loop)},
                                   {"register_selected_text_shortcut", set(setup.register_selected_text_shortcut)},
                                   {"prune_empty_recordings_once", set(setup.prune_empty_recordings_once)},
                                   {"recover_pending_movs", set(setup.recover_pending_movs)}});

  const auto session = recording_session_services(rows);
  expect_all_set("RecordingSessionServices",
                 {{"current_call", set(session.current_call)},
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
  expect_all_set("RecordingStartServices", {{"run_session", set(start.run_session)},
                                            {"prepare_recording_note", set(start.prepare_recording_note)},
                                            {"capture_gate", set(start.capture_gate)},
                                            {"refresh_capture_indicators", set(start.refresh_capture_indicators)}});

  const auto status = program_capture_status_services(rows);
  expect_all_set("CaptureStatusServices", {{"transcription_setup", set(status.transcription_setup)},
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
                 {{"native_call_helper", set(palette.native_call_helper)},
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
  expect_all_set("QuitServices", {{"recording_running", set(program->quit.recording_running)},
                                  {"request_recording_stop", set(program->quit.request_recording_stop)}});

  const auto offers = program_room_offer_services(rows.shell, app);
  expect_all_set("RoomOfferServices", {{"front_tab", set(offers.front_tab)}});
  // This platform cannot read a tab's address: the slot says so rather than "no tab".
  const auto tab = offers.front_tab();
  ASSERT_FALSE(tab);
  EXPECT_NE(tab.error().text().find("not available on this platform"), std::string::npos) << tab.error().text();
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

}  // namespace
}  // namespace orvane::desktop_app::composition
