// The program's rows as the program binds them, over an in-memory shell: every row this
// build binds answered through the dispatcher as the pages call it (a good call, a
// missing key, a value of the wrong type), and the names still without a body checked
// against tests/fixtures/unbound.txt.
//
// After binding more rows, regenerate the list with
//   PELLUM_WRITE_UNBOUND=1 build/desktop/app/orvane_desktop_app_test --gtest_filter='ProgramRows.*Unbound*'
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app_context.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_shell/webviews.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;
using nlohmann::json;

StartedApp started_app() {
  auto context = create_app_context("com.pellum.desktop.dev");
  EXPECT_TRUE(context) << context.error();
  const config::Config config;
  return StartedApp{"com.pellum.desktop.dev",
                    {},
                    base::data_dir(),
                    false,
                    config,
                    desktop_state::make_managed_values(desktop_state::make_app_state(config, config, {})),
                    context ? std::move(*context) : desktop_assets::AppContext{}};
}

// Grants every command to the window "main": the rows are under test here, the
// windows' grants have tests of their own.
const dd::Grants& every_command() {
  static const dd::Grants grants = [] {
    json commands = json::array();
    for (const auto& entry : dd::command_table()) commands.push_back(std::string(entry.name));
    const json main = {{"pages", json::array({"index.html"})}, {"commands", commands}, {"events", json::array()}};
    const json text = {{"main", main}};
    auto parsed = dd::Grants::parse(text.dump());
    EXPECT_TRUE(parsed) << parsed.error().text();
    return parsed ? std::move(*parsed) : dd::Grants();
  }();
  return grants;
}

// The program's rows: the shell's own, then every area's, as `enter_shell` binds them.
struct ProgramRows : ::testing::Test {
  test_support::TempDir autostart;
  FakeShell shell;
  StartedApp app = started_app();
  desktop_main::setup::AutostartLoginItem login_item{autostart.path(), "/usr/bin/pellum-app"};
  desktop_main::setup::SetupServices setup;
  desktop_windows::main::EventServices events;
  dd::Rows rows;
  dd::Managed managed;
  std::unique_ptr<FakeInvoke> invoke;

  ProgramRows() {
    setup.login_item = &login_item;
    desktop_shell::bind_webview_commands(rows, std::make_shared<desktop_shell::WebviewTables>());
    bind_program_rows(rows, RowServices{[this] { return &shell; }, app, setup, events});
    managed.manage(app.managed.state);
    managed.manage(app.managed.shortcuts);
    managed.manage(app.managed.import_selection);
    managed.manage(app.managed.mobile_watcher);
    invoke = std::make_unique<FakeInvoke>(rows, every_command(), managed);
  }

  dd::Answer call(std::string name, dd::Payload payload) { return invoke->answer(std::move(name), std::move(payload)); }
};

json object(std::string_view text) { return json::parse(text); }

std::string missing(std::string_view command, std::string_view key) {
  return json(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                          command, key))
      .dump();
}

// The start of the invalid-arguments message: the key, the command, then the reader's
// description of the mismatch.
std::string invalid_start(std::string_view command, std::string_view key) {
  return fmt::format("\"invalid args `{}` for command `{}`: ", key, command);
}

TEST_F(ProgramRows, EveryBoundRowReadsItsArgumentsAndAnswers) {
  struct Case {
    std::string command;
    dd::Payload payload;
    bool ok;
    std::string answer;  // the whole JSON text, or its start when `prefix`
    bool prefix = false;
  };
  const std::string caps =
      R"({"platform":"linux","folderRevealLabel":"Show in Files","supportsCalendarIntegration":true,)"
      R"("supportsCallDetection":true,"supportsTrayArtifactCopy":true,"supportsDictationHotkey":true,)"
      // The test build has no update address; its website is the build's setting.
      R"("supportsUpdateCheck":false,"website":")" PELLUM_TEST_WEBSITE R"("})";
  const std::string reminder = R"({"minutes":10,"choices":[1,2,3,5,10]})";
  const std::string voice = R"("This build of Pellum was compiled without voice.")";
  const std::vector<Case> cases = {
      // The desktop's own answers; those without arguments run with any payload.
      {"cmd_desktop_capabilities", object("{}"), true, caps},
      {"cmd_desktop_capabilities", dd::Bytes{{1, 2, 3}}, true, caps},
      {"cmd_list_languages", object("{}"), true,
       R"([{"code":"af","name":"Afrikaans","native":"Afrikaans"},{"code":"sq","name":"Albanian")", true},
      {"cmd_meeting_reminder_settings", object("null"), true, R"({"minutes":3,"choices":[1,2,3,5,10]})"},
      {"cmd_set_meeting_reminder_minutes", object(R"({"minutes":10})"), true, reminder},
      {"cmd_set_meeting_reminder_minutes", object(R"({"minutes":4})"), false, R"("Choose 1, 2, 3, 5 or 10 minutes.")"},
      {"cmd_set_meeting_reminder_minutes", object("{}"), false, missing("cmd_set_meeting_reminder_minutes", "minutes")},
      {"cmd_set_meeting_reminder_minutes", object(R"({"minutes":"10"})"), false,
       invalid_start("cmd_set_meeting_reminder_minutes", "minutes"), true},
      {"cmd_set_meeting_reminder_minutes", object(R"({"minutes":1.5})"), false,
       invalid_start("cmd_set_meeting_reminder_minutes", "minutes"), true},
      {"cmd_meeting_reminder_settings", object("{}"), true, reminder},
      {"cmd_get_note_settings", object("{}"), true, R"({"newNoteRecords":true})"},
      {"cmd_summary_usage", object("{}"), true, R"({"scope":"Locally logged Pellum summary)", true},
      {"cmd_summary_connect", object(R"({"provider":"openai","apiKey":"  "})"), false,
       R"("Paste an API key to connect.")"},
      {"cmd_summary_models", object(R"({"provider":"mistral"})"), false, R"("Choose a supported provider.")"},
      {"cmd_dictation_polish_select", object(R"({"provider":"lmstudio","model":"m"})"), false,
       R"("Choose a supported provider.")"},
      {"cmd_get_recording_pill_settings", object("{}"), true, R"({"pill":true,"live":true})"},
      {"cmd_recording_pill_expand", object(R"({"expanded":true})"), false, R"("The recording pill is not open")"},
      {"cmd_recording_pill_expand", object("{}"), false, missing("cmd_recording_pill_expand", "expanded")},
      {"cmd_recording_pill_fit", object(R"({"width":null})"), true, "null"},
      {"cmd_live_transcript_since", object(R"({"sinceLine":-1})"), false,
       invalid_start("cmd_live_transcript_since", "sinceLine"), true},
      {"cmd_libreta_pinned", object("{}"), true, "false"},
      {"cmd_get_autostart", object("{}"), true, "false"},
      {"cmd_start_voice", object("{}"), false, voice},
      {"cmd_stop_voice", dd::Bytes{}, false, voice},
      {"cmd_post_meeting_add_vorlix", object("{}"), false,
       R"({"action":null,"area":"post_meeting","code":"post_meeting.not_configured","detail":"no Vorlix connection",)",
       true},
      // Single services of the core.
      {"cmd_capture_owner_pid", object("{}"), true, "null"},
      // The Coach: its state before any session, and its readers.
      {"cmd_copilot_surface_status", object("{}"), true,
       R"({"active":false,"paused":false,"state":"Off","goal":"","detail":"Coach is off.","limitation":null,)"
       R"("nudge":null,"criticalNotificationsEnabled":false})"},
      {"cmd_pause_copilot_surface", object("{}"), false, R"("Coach is not active.")"},
      {"cmd_set_copilot_critical_notifications", object("{}"), false,
       missing("cmd_set_copilot_critical_notifications", "enabled")},
      {"cmd_set_coach_settings", object(R"({"settings":{"enabled":true}})"), false,
       invalid_start("cmd_set_coach_settings", "settings"), true},
      {"cmd_dictation_correction", object(R"({"original":"I met Jon today","corrected":"I met John today"})"), true,
       R"(["Jon","John"])"},
      {"cmd_dictation_correction", object(R"({"original":"same","corrected":"same"})"), true, "null"},
      {"cmd_dictation_correction", object(R"({"original":"x"})"), false,
       missing("cmd_dictation_correction", "corrected")},
      // The first bad argument is the one reported.
      {"cmd_dictation_correction", object(R"({"original":5})"), false,
       invalid_start("cmd_dictation_correction", "original"), true},
      {"cmd_add_premeeting_notes", object(R"({"text":"agenda"})"), false,
       R"("No active recording is available for a note.")"},
      {"cmd_add_premeeting_notes", object("{}"), false, missing("cmd_add_premeeting_notes", "text")},
      {"cmd_add_premeeting_notes", dd::Bytes{}, false,
       json(fmt::format("invalid args `text` for command `cmd_add_premeeting_notes`: {}",
                        dd::bytes_payload("cmd_add_premeeting_notes", "text")))
           .dump()},
      {"cmd_add_premeeting_notes", object(R"({"text":["a"]})"), false,
       invalid_start("cmd_add_premeeting_notes", "text"), true},
      {"cmd_toggle_mic_mute", object(R"({"forceState":"yes"})"), false,
       invalid_start("cmd_toggle_mic_mute", "forceState"), true},
      {"palette_list", object("{}"), true, R"({"commands":[{"id":)", true},
      {"palette_list", object(R"({"ui":{"selectedText":"a phrase"}})"), true, R"({"commands":[{"id":)", true},
      {"palette_list", object(R"({"ui":5})"), false, invalid_start("palette_list", "ui"), true},
      // The window rows.
      {"cmd_scale_window", object(R"({"label":"palette","zoom":16})"), true, "null"},
      {"cmd_scale_window", object(R"({"label":"note"})"), false, missing("cmd_scale_window", "zoom")},
      {"cmd_scale_window", object(R"({"zoom":16})"), false, missing("cmd_scale_window", "label")},
      {"cmd_scale_window", object(R"({"label":"note","zoom":"big"})"), false, invalid_start("cmd_scale_window", "zoom"),
       true},
      {"cmd_show_main_window", object("{}"), true, "null"},
      {"cmd_close_meeting_prompt", object("{}"), true, "null"},
      // The handler-owned window rows and the settings rows.
      {"cmd_apply_recall_window_layout", object(R"({"width":600,"height":700})"), false,
       missing("cmd_apply_recall_window_layout", "avoidRightEdge")},
      {"cmd_apply_recall_window_layout", object(R"({"width":600,"height":700,"avoidRightEdge":true})"), true, "null"},
      {"cmd_meeting_prompt_fit", object(R"({"height":"tall"})"), false,
       invalid_start("cmd_meeting_prompt_fit", "height"), true},
      {"cmd_mic_mute_state", object("{}"), true, "false"},
      {"cmd_dictation_paste_access", object("{}"), true, R"({"status":")", true},
      {"cmd_open_meeting_url", object(R"({"url":"file:///etc/passwd"})"), false,
       R"("Pellum opens only web, e-mail and telephone links.")"},
      {"cmd_open_file", object(R"({"path":"/usr/share/applications/x.desktop"})"), false,
       R"("Not allowed to open /usr/share/applications/x.desktop: )", true},
      {"cmd_set_autostart", object(R"({"enabled":"on"})"), false, invalid_start("cmd_set_autostart", "enabled"), true},
      {"cmd_set_autostart", object(R"({"enabled":false})"), true, "null"},
      {"cmd_set_recording_pill_settings", object(R"({"settings":{"pill":true}})"), false,
       json("invalid args `settings` for command `cmd_set_recording_pill_settings`: missing field `live`").dump()},
      {"cmd_global_hotkey_settings", object("{}"), true,
       R"({"enabled":false,"shortcut":"CmdOrCtrl+Shift+M","choices":[)", true},
      {"cmd_vault_unlink", object("{}"), true, R"("Vault is not configured.")"},
      {"cmd_vault_status", object("{}"), true,
       R"({"status":"not_configured","strategy":"","path":"","detail":"Not configured","enabled":false})"},
      {"cmd_vault_setup", object("{}"), false, missing("cmd_vault_setup", "path")},
      {"cmd_set_setting", object(R"({"section":"ui","key":"language","value":"en"})"), false,
       R"("Unknown setting: ui.language")"},
      {"cmd_get_ui_language", object("{}"), true, R"("en")"},
      {"cmd_set_ui_language", object(R"({"language":"fr"})"), false, R"("Unsupported language: fr")"},
      {"cmd_save_about_you", object(R"({"about":{"name":"Ada"}})"), false,
       json("invalid args `about` for command `cmd_save_about_you`: missing field `role`").dump()},
      {"cmd_vocabulary_remove", object("{}"), false, missing("cmd_vocabulary_remove", "id")},
      {"cmd_restart_for_permission", object(R"({"confirmAssistant":"yes"})"), false,
       invalid_start("cmd_restart_for_permission", "confirmAssistant"), true},
      {"cmd_macos_permission_rows", object("{}"), true, R"([{"canOpenSettings":)", true},
      // The Readiness Center and the permission questions.
      {"cmd_permission_center", object("{}"), true, R"([{"label":"Speech backends","state":")", true},
      {"cmd_warm_parakeet", object("{}"), true,
       R"({"status":"skipped","reason":"parakeet not selected for batch or standalone live transcript"})"},
      {"cmd_probe_shortcut", object(R"({"keycode":49})"), true,
       R"({"keycode":49,"backend":"standard","needs_permission":false,"permission_granted":true,"supported":true})"},
      // The recorder is found where the build put it; this test's sound server has no monitor.
      {"cmd_live_capture_plan", object("{}"), true,
       R"({"bothSides":false,"reason":"The sound server offers no monitor of its output to record call audio from. )"
       R"(Install pipewire-pulse (or pulseaudio) and sign in again."})"},
      {"cmd_open_system_settings", object(R"({"url":"https://example.com"})"), false,
       R"({"action":null,"area":"permissions","code":"permissions.open_failed","detail":"open settings: not a )"
       R"(System Settings link")",
       true},
      {"cmd_permission_restart_safety", object("{}"), true,
       R"({"status":"allowed","canRestart":true,"requiresConfirmation":false,"blockers":[],"confirmations":[],)"
       R"("detail":"Pellum is idle and can restart now."})"},
      // The short commands beside recording, the call prompt, sensitive meetings and storage.
      {"cmd_dictation_activation_mode", object("{}"), true, R"("hold_or_tap")"},
      {"cmd_discard_empty_recording", object("{}"), false, missing("cmd_discard_empty_recording", "jobId")},
      {"cmd_set_shortcut_capture", object(R"({"active":false})"), true, "null"},
      {"cmd_call_prompt_start", object(R"({"sessionId":"1"})"), false,
       R"("This detected call is no longer current. Wait for a new prompt or start from Pellum.")"},
      {"cmd_call_prompt_ready", object("{}"), true,
       R"({"revision":0,"sessionId":"","appName":"","processName":"","generic":false,"ignorable":false,)"
       R"("eventTitle":null,"visible":false})"},
      {"cmd_call_prompt_dismiss", object("{}"), false, missing("cmd_call_prompt_dismiss", "sessionId")},
      {"cmd_call_prompt_dismiss", object(R"({"sessionId":"1"})"), false,
       R"("This detected call is no longer current.")"},
      {"cmd_call_prompt_ignore_app", object(R"({"sessionId":"1"})"), false,
       R"({"action":null,"area":"calls","code":"calls.notice_outdated",)", true},
      {"cmd_call_prompt_ack_consent", object(R"({"requestId":"r-1"})"), true, "null"},
      {"cmd_call_prompt_pending_consent", object("{}"), true, "null"},
      {"cmd_sensitive_stop", object("{}"), false, R"("no sensitive meeting in progress")"},
      {"cmd_get_storage_stats", object("{}"), true, R"({"meetings":{"bytes":)", true},
      // The library's import, the calendar's note lookup and the Automations page.
      {"cmd_import_preview", object("{}"), false,
       R"({"action":"retry","area":"import","code":"import.unreadable","detail":"Choose an export file first.",)", true},
      {"cmd_import_apply", object(R"({"token":"t"})"), false, missing("cmd_import_apply", "selected")},
      {"cmd_find_calendar_meeting", object("{}"), false, missing("cmd_find_calendar_meeting", "calendarAssociation")},
      {"cmd_automations_state", object("{}"), true, R"({"only_meetings":)", true},
      {"cmd_automations_add", object(R"({"name":" ","url":"x"})"), false,
       R"({"action":null,"area":"automations","code":"automations.name_missing",)", true},
  };
  for (const Case& c : cases) {
    const dd::Answer got = call(c.command, c.payload);
    const std::string shown = c.command + " " +
                              (std::holds_alternative<json>(c.payload) ? std::get<json>(c.payload).dump() : "bytes");
    EXPECT_EQ(got.ok, c.ok) << shown << ": " << got.json;
    if (c.prefix)
      EXPECT_TRUE(got.json.starts_with(c.answer)) << shown << ": " << got.json;
    else
      EXPECT_EQ(got.json, c.answer) << shown;
  }
}

TEST_F(ProgramRows, TheLanguagesAreTheHundredSpeechRecognitionAccepts) {
  const json languages = json::parse(call("cmd_list_languages", object("{}")).json);
  ASSERT_EQ(languages.size(), 100u);
  std::set<std::string> codes;
  for (const json& l : languages) codes.insert(l.at("code").get<std::string>());
  for (const char* code : {"yue", "zh", "no", "nn", "jw", "haw"}) EXPECT_TRUE(codes.contains(code)) << code;
  EXPECT_EQ(languages[29], object(R"({"code":"de","name":"German","native":"Deutsch"})"));
}

TEST_F(ProgramRows, TheMicrophoneMuteTogglesOrIsSetAndLeavesItsSentinel) {
  const fs::path sentinel = base::data_dir() / "mic_mute";
  fs::remove(sentinel);
  EXPECT_EQ(call("cmd_toggle_mic_mute", object("{}")).json, "true");
  EXPECT_TRUE(fs::exists(sentinel));
  // Forced on while muted: answers true and stays muted.
  EXPECT_EQ(call("cmd_toggle_mic_mute", object(R"({"forceState":true})")).json, "true");
  EXPECT_TRUE(fs::exists(sentinel));
  EXPECT_EQ(call("cmd_toggle_mic_mute", object(R"({"forceState":null})")).json, "false");
  EXPECT_FALSE(fs::exists(sentinel));
  EXPECT_EQ(call("cmd_toggle_mic_mute", object(R"({"forceState":false})")).json, "false");
}

TEST_F(ProgramRows, PreMeetingNotesGoToTheRunningRecordingLineByLine) {
  ASSERT_TRUE(storage::pid::create());
  const dd::Answer added = call("cmd_add_premeeting_notes", object(R"({"text":"agenda\n\n  budget \r\n"})"));
  ASSERT_TRUE(storage::pid::remove());
  ASSERT_TRUE(added.ok) << added.json;
  EXPECT_EQ(added.json, R"(["[before] agenda","[before] budget"])");
}

TEST_F(ProgramRows, ScalingResizesTheWindowTheShellHolds) {
  desktop_state::WindowSpec overlay;
  overlay.label = "dictation-overlay";
  ASSERT_TRUE(shell.create_window(overlay));
  ASSERT_EQ(call("cmd_scale_window", object(R"({"label":"dictation-overlay","zoom":18})")).json, "null");
  EXPECT_EQ(shell.window("dictation-overlay")->spec.width, 360);
  EXPECT_EQ(shell.window("dictation-overlay")->spec.height, 99);
  // An integer zoom reads as a number.
  ASSERT_EQ(call("cmd_scale_window", object(R"({"label":"dictation-overlay","zoom":16.0})")).json, "null");
  EXPECT_EQ(shell.window("dictation-overlay")->spec.width, 320);
}

TEST_F(ProgramRows, TheSettingsFileIsLeftAloneWhenItDoesNotLoad) {
  const fs::path config = config::Config::config_path();
  fs::create_directories(config.parent_path());
  const std::string malformed = "[calendar\nreminder_minutes = 5\n";
  std::ofstream(config, std::ios::binary) << malformed;
  const dd::Answer set = call("cmd_set_meeting_reminder_minutes", object(R"({"minutes":2})"));
  EXPECT_FALSE(set.ok);
  EXPECT_TRUE(set.json.starts_with("\"Pellum config exists but is malformed")) << set.json;
  EXPECT_EQ(base::util::read_file(config).value_or(""), malformed);
  fs::remove(config);
}

// Every settings writer loads the file strictly: one that does not parse is refused
// with the load's own sentence, kept byte for byte where it is, and not set aside as a
// lenient load would (a `config.toml.invalid-*` copy beside it).
TEST_F(ProgramRows, EverySettingsWriterRefusesAFileThatDoesNotLoadAndLeavesItWhereItIs) {
  const fs::path config = config::Config::config_path();
  fs::create_directories(config.parent_path());
  const std::string malformed = "[ui\nnew_note_records = true\n";
  const struct {
    const char* command;
    const char* args;
  } writers[] = {
      {"cmd_set_meeting_reminder_minutes", R"({"minutes":2})"},
      {"cmd_set_note_settings", R"({"settings":{"newNoteRecords":true}})"},
      {"cmd_set_dictation_activation_mode", R"({"mode":"toggle"})"},
      {"cmd_set_shortcut", R"({"slot":"quick_thought","enabled":false,"shortcut":"Ctrl+Shift+K","keycode":-1})"},
      {"cmd_set_live_shortcut", R"({"enabled":false,"shortcut":"CmdOrCtrl+Shift+L"})"},
      {"cmd_set_palette_shortcut", R"({"enabled":false,"shortcut":"CmdOrCtrl+Shift+K"})"},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.command);
    std::ofstream(config, std::ios::binary | std::ios::trunc) << malformed;
    const dd::Answer set = call(writer.command, object(writer.args));
    EXPECT_FALSE(set.ok);
    EXPECT_NE(set.json.find("Pellum config exists but is malformed at line 1"), std::string::npos) << set.json;
    EXPECT_EQ(base::util::read_file(config).value_or(""), malformed);
    for (const auto& entry : fs::directory_iterator(config.parent_path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with("config.toml.invalid-")) << entry.path();
  }
  fs::remove(config);
}

// Bound in the program: without a client it asks for one before anything is opened.
TEST_F(ProgramRows, AGoogleConnectionWithoutAClientAsksForOne) {
  const test_support::ScopedEnv id("PELLUM_GOOGLE_CLIENT_ID", std::nullopt);
  const dd::Answer answer = call("cmd_google_calendar_connect", object("{}"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json).value("code", ""), "calendar.setup_needed") << answer.json;
}

TEST_F(ProgramRows, TheVorlixRowLogsEachRefusal) {
  const auto lines = [] {
    const std::string text = base::util::read_file(base::logging::log_path()).value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  // The same record each time but for its id, which ties it to its own log line.
  const auto refusal = [this] {
    json answer = json::parse(call("cmd_post_meeting_add_vorlix", object("{}")).json);
    answer.erase("id");
    return answer;
  };
  const auto before = lines();
  EXPECT_EQ(refusal(), refusal());
  EXPECT_EQ(lines(), before + 2);
}

TEST_F(ProgramRows, TheUnboundRowsAreTheBodiesStillOwed) {
  std::ostringstream now;
  for (const std::string_view name : rows.unbound()) now << name << '\n';
  const fs::path listed = fs::path(PELLUM_FIXTURES_DIR) / "unbound.txt";
  if (std::getenv("PELLUM_WRITE_UNBOUND") != nullptr) std::ofstream(listed, std::ios::binary) << now.str();
  const auto kept = base::util::read_file(listed);
  ASSERT_TRUE(kept) << listed;
  EXPECT_EQ(*kept, now.str()) << "regenerate the list as this file's first comment says";
  // Every row of the table has its body; the dispatcher's answer for an unbound row is
  // its own test's.
  EXPECT_TRUE(rows.unbound().empty());
}

TEST_F(ProgramRows, TheConsoleCopyRefusesAnEmptyOrOversizedTextBeforeTheClipboard) {
  const std::string refused = R"("Choose non-empty text up to 65,536 characters.")";
  EXPECT_EQ(call("cmd_copy_dictation_text", object(R"({"text":""})")).json, refused);
  EXPECT_EQ(call("cmd_copy_dictation_text", json{{"text", std::string(65537, 'a')}}).json, refused);
}

}  // namespace
}  // namespace orvane::desktop_app
