// The settings, shell and window rows as a page calls them: the login item, the opener's
// checks, the pill's switches and their reader, the vault link, the recording shortcut,
// the restart question and the one-at-a-time permission check.
#include "orvane/desktop_settings/settings_rows.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_settings::commands {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;
using desktop_test_support::FakeShell;
using nlohmann::json;
using test_support::TempDir;

class RecordingOpener final : public platform::Opener {
 public:
  std::expected<void, platform::PlatformError> open(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  std::vector<std::string> opened;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

dd::Answer invalid(const char* key, const char* command, const std::string& reason) {
  return dd::failure_text(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

// The rows over a temporary home, granted to the main window.
struct Program {
  TempDir home;
  fs::path meetings = home.path() / "meetings";
  fs::path config_path = home.path() / "config.toml";
  FakeShell shell;
  RecordingOpener opener;
  desktop_main::setup::AutostartLoginItem login{home.path() / "autostart", "/opt/pellum/pellum-app"};
  ActiveWork work;
  int restarts = 0;
  std::function<nlohmann::ordered_json()> permission_rows = [] {
    return nlohmann::ordered_json::array({{{"label", "Microphone"}, {"kind", "microphone"}, {"settingsUrl", nullptr}}});
  };
  std::shared_ptr<desktop_state::AppState> state;
  dd::Rows rows;
  dd::Managed managed;
  dd::Grants grants;

  Program() {
    fs::create_directories(meetings);
    SettingsRowServices s;
    s.shell = [this]() -> desktop_state::Shell* { return &shell; };
    s.login_item = &login;
    s.opener = [this]() -> platform::Opener* { return &opener; };
    s.open_roots = [this] { return std::vector<fs::path>{meetings}; };
    s.settings = std::make_shared<const desktop_state::Settings>(config_path);
    s.active_work = [this] { return work; };
    s.restart = [this] { ++restarts; };
    s.permission_rows = [this] { return permission_rows(); };
    bind_settings_rows(rows, s);
    grants = *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "events": [], "commands": [
        "cmd_set_autostart", "cmd_restart_for_permission", "cmd_open_file", "cmd_open_meeting_url",
        "cmd_set_recording_pill_settings", "cmd_global_hotkey_settings", "cmd_vault_unlink",
        "cmd_macos_permission_rows"]}})");
  }
  void manage_state() {
    config::Config config;
    state = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state(config, config, {}));
    managed.manage(state);
  }
};

TEST(SettingsRows, TheLoginItemIsAddedAndRemoved) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  EXPECT_EQ(invoke.answer("cmd_set_autostart", json{{"enabled", true}}), dd::success("null"));
  EXPECT_EQ(p.login.enabled(), true);
  EXPECT_NE(slurp(p.login.entry()).find("Exec=\"/opt/pellum/pellum-app\" --login-item"), std::string::npos);
  // Off twice: the second finds nothing to remove, which is no error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(invoke.answer("cmd_set_autostart", json{{"enabled", false}}), dd::success("null"));
    EXPECT_FALSE(fs::exists(p.login.entry()));
    EXPECT_EQ(p.login.enabled(), false);
  }
  EXPECT_EQ(invoke.answer("cmd_set_autostart", json{{"enabled", 1}}),
            invalid("enabled", "cmd_set_autostart", "invalid type: integer `1`, expected a boolean"));
  EXPECT_EQ(set_autostart(nullptr, true).error().text(), no_login_item);
}

// Pages show text from invites and notes: what could run code never reaches the opener.
TEST(SettingsRows, TheOpenersCheckTheirArgumentFirst) {
  Program p;
  write(p.meetings / "note.md", "# note");
  write(p.meetings / "launcher.desktop", "[Desktop Entry]\nExec=sh -c 'rm -rf ~'\n");
  write(p.meetings / "run.sh", "#!/bin/sh\n", 0700);
  write(p.home.path() / "outside.md", "# elsewhere");
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  const std::string refused_link = json(std::string(desktop_state::link_refused)).dump();
  struct Case {
    const char* command;
    json payload;
    std::string answer_json;  // success "null", else the error value
    bool ok;
  };
  const auto in = [&](const char* name) { return (p.meetings / name).string(); };
  const Case cases[] = {
      {"cmd_open_meeting_url", {{"url", "https://meet.example.com/abc?pwd=x"}}, "null", true},
      {"cmd_open_meeting_url", {{"url", "file:///etc/passwd"}}, refused_link, false},
      {"cmd_open_meeting_url", {{"url", "javascript:alert(1)"}}, refused_link, false},
      {"cmd_open_meeting_url", {{"url", in("launcher.desktop")}}, refused_link, false},
      {"cmd_open_file", {{"path", in("note.md")}}, "null", true},
      {"cmd_open_file", {{"path", in("launcher.desktop")}},
       json(fmt::format("Not allowed to open {}: a launcher is not opened", in("launcher.desktop"))).dump(), false},
      {"cmd_open_file", {{"path", in("run.sh")}},
       json(fmt::format("Not allowed to open {}: an executable file is not opened", in("run.sh"))).dump(), false},
      {"cmd_open_file", {{"path", "file://" + in("note.md")}},
       json(fmt::format("Not allowed to open file://{}: not an absolute path", in("note.md"))).dump(), false},
      {"cmd_open_file", {{"path", (p.home.path() / "outside.md").string()}},
       json(fmt::format("Not allowed to open {}: outside the meetings folder and the data directory",
                        (p.home.path() / "outside.md").string()))
           .dump(),
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke.answer(c.command, c.payload), (dd::Answer{c.ok, c.answer_json})) << c.payload;
  // The opener gets the file as resolved.
  EXPECT_EQ(p.opener.opened, (std::vector<std::string>{"https://meet.example.com/abc?pwd=x",
                                                        fs::canonical(p.meetings / "note.md").string()}));
  EXPECT_EQ(invoke.answer("cmd_open_file", json::object()),
            invalid("path", "cmd_open_file", "command cmd_open_file missing required key path"));
}

TEST(SettingsRows, ThePillSettingsAreStoredAndThePillClosed) {
  Program p;
  desktop_state::WindowSpec pill;
  pill.label = "recording-pill";
  (void)p.shell.create_window(pill);
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  // Key order and unknown keys do not matter.
  EXPECT_EQ(invoke.answer("cmd_set_recording_pill_settings",
                          json{{"settings", {{"theme", "dark"}, {"live", false}, {"pill", true}}}}),
            dd::success("null"));
  EXPECT_TRUE(p.shell.has_window("recording-pill"));
  EXPECT_EQ(desktop_main::commands::recording_pill_settings(desktop_state::Settings(p.config_path))->live, false);

  EXPECT_EQ(invoke.answer("cmd_set_recording_pill_settings", json{{"settings", {{"pill", false}, {"live", true}}}}),
            dd::success("null"));
  const auto stored = config::Config::load_from(p.config_path);
  EXPECT_FALSE(stored.ui.recording_pill);
  EXPECT_TRUE(stored.live_transcript.recording_sidecar);
  EXPECT_FALSE(p.shell.has_window("recording-pill"));
}

TEST(SettingsRows, ThePillSettingsReaderRefusesWhatItCannotRead) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  const char* command = "cmd_set_recording_pill_settings";
  const std::pair<json, std::string> cases[] = {
      {{{"pill", true}}, "missing field `live`"},
      // `live` sorts before `pill`: its fault is the one reported.
      {{{"pill", "x"}, {"live", 1}}, "invalid type: integer `1`, expected a boolean"},
      {{{"pill", true}, {"live", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {"on", "invalid type: string \"on\", expected struct PillSettings"},
      {nullptr, "invalid type: null, expected struct PillSettings"},
      {json::array({true}), "invalid length 1, expected struct PillSettings with 2 elements"},
  };
  for (const auto& [settings, reason] : cases)
    EXPECT_EQ(invoke.answer(command, json{{"settings", settings}}), invalid("settings", command, reason)) << settings;
  EXPECT_FALSE(fs::exists(p.config_path)) << "no refused call wrote the settings";

  // Read from text a repeated key fails; as a parsed argument the last one holds.
  EXPECT_EQ(orvane::json::read<desktop_main::commands::PillSettings>(R"({"pill":false,"pill":true,"live":true})")
                .error()
                .text(),
            "duplicate field `pill` at line 1 column 20");
  const auto parsed = orvane::json::read_value<desktop_main::commands::PillSettings>(
      json::parse(R"({"pill":false,"pill":true,"live":true})"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->pill);
}

TEST(SettingsRows, AMalformedSettingsFileIsRefusedAndLeftAsItIs) {
  Program p;
  write(p.config_path, "[ui\nrecording_pill = true\n");
  const auto done = set_recording_pill_settings(&p.shell, desktop_state::Settings(p.config_path), {false, false});
  ASSERT_FALSE(done);
  EXPECT_TRUE(std::holds_alternative<SettingsError::Load>(done.error().value));
  EXPECT_EQ(slurp(p.config_path), "[ui\nrecording_pill = true\n");
}

TEST(SettingsRows, TheVaultIsUnlinkedOnce) {
  Program p;
  write(p.config_path, "[vault]\nenabled = true\npath = \"/home/me/Notes\"\nstrategy = \"copy\"\n");
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  EXPECT_EQ(invoke.answer("cmd_vault_unlink", json::object()), dd::success("\"Vault unlinked (was: /home/me/Notes)\""));
  const auto stored = config::Config::load_from(p.config_path);
  EXPECT_FALSE(stored.vault.enabled);
  EXPECT_TRUE(stored.vault.path.empty());
  EXPECT_EQ(stored.vault.strategy, "auto");
  // Nothing to unlink is no error.
  EXPECT_EQ(invoke.answer("cmd_vault_unlink", json::object()), dd::success("\"Vault is not configured.\""));
}

TEST(SettingsRows, TheRecordingShortcutIsTheOneTheStateHolds) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  // Before the state is registered the call fails as the IPC layer words it.
  EXPECT_FALSE(invoke.answer("cmd_global_hotkey_settings", json::object()).ok);
  p.manage_state();
  p.state->global_hotkey_enabled->store(true);
  p.state->global_hotkey_shortcut->set("CmdOrCtrl+Shift+J");
  EXPECT_EQ(invoke.answer("cmd_global_hotkey_settings", json::object()),
            dd::success(R"({"enabled":true,"shortcut":"CmdOrCtrl+Shift+J","choices":[)"
                        R"({"value":"CmdOrCtrl+Shift+M","label":"Ctrl + Shift + M"},)"
                        R"({"value":"CmdOrCtrl+Shift+J","label":"Ctrl + Shift + J"},)"
                        R"({"value":"CmdOrCtrl+Shift+T","label":"Ctrl + Shift + T"}]})"));
}

TEST(RestartBlocker, NamesWhatIsRunning) {
  struct Case {
    const char* name;
    ActiveWork work;
    const char* status;
    std::string detail;
  };
  ActiveWork recording_and_dictation;
  recording_and_dictation.recording_active = recording_and_dictation.dictation_active = true;
  ActiveWork native;
  native.native_call_capture_recording = native.recording_active = true;
  ActiveWork assistant;
  assistant.assistant_session = "assistant";
  ActiveWork blocked_and_assistant = assistant;
  blocked_and_assistant.update_installing = true;
  const Case cases[] = {
      {"idle", {}, "allowed", "Pellum is idle and can restart now."},
      {"recording and dictation", recording_and_dictation, "blocked",
       "A recording is active. Stop it before restarting. Dictation is active. Stop dictation before restarting."},
      {"native capture replaces the recording's text", native, "blocked",
       "Native call capture is recording. Stop the capture before restarting."},
      {"an assistant session", assistant, "confirmation_required",
       "Recall/assistant session 'assistant' will close when Pellum restarts."},
      {"blocked, the confirmation still listed", blocked_and_assistant, "blocked",
       "An update install is running. Let it finish before restarting."},
  };
  for (const auto& c : cases) {
    const auto safety = restart_blocker(c.work);
    EXPECT_EQ(safety.status, c.status) << c.name;
    EXPECT_EQ(safety.detail, c.detail) << c.name;
    EXPECT_EQ(safety.can_restart, safety.status != "blocked") << c.name;
    EXPECT_EQ(safety.confirmations.size(), c.work.assistant_session ? 1U : 0U) << c.name;
  }
  EXPECT_EQ(orvane::json::write(restart_blocker(assistant)).dump(),
            R"({"status":"confirmation_required","canRestart":true,"requiresConfirmation":true,"blockers":[],)"
            R"("confirmations":["Recall/assistant session 'assistant' will close when Pellum restarts."],)"
            R"("detail":"Recall/assistant session 'assistant' will close when Pellum restarts."})");
}

TEST(RestartBlocker, TheActiveWorkIsTheStatesFlagsAndItsAssistantSession) {
  config::Config config;
  const desktop_state::AppState state = desktop_state::make_app_state(config, config, {});
  EXPECT_EQ(restart_blocker(active_work_summary(state)).status, "allowed") << "nothing runs in the test's home";
  state.recording_starting->store(true);
  state.live_transcript_active->store(true);
  state.update_installing->store(true);
  state.terminal_sessions->with([](auto& sessions) { sessions.try_emplace("assistant"); });
  const ActiveWork work = active_work_summary(state);
  EXPECT_TRUE(work.recording_starting && work.live_transcript_active && work.update_installing);
  EXPECT_FALSE(work.recording_active || work.processing || work.dictation_active);
  EXPECT_EQ(work.assistant_session, "assistant");
}

TEST(SettingsRows, TheRestartAsksForConsentAndStopsAtBlockers) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  p.work.assistant_session = "assistant";
  for (const json& payload : {json::object(), json{{"confirmAssistant", nullptr}}, json{{"confirmAssistant", false}}})
    EXPECT_EQ(invoke.answer("cmd_restart_for_permission", payload),
              dd::failure_text(restart_needs_confirmation))
        << payload;
  EXPECT_EQ(p.restarts, 0);
  EXPECT_EQ(invoke.answer("cmd_restart_for_permission", json{{"confirmAssistant", true}}), dd::success("null"));
  EXPECT_EQ(p.restarts, 1);
  // Consent does not lift a blocker.
  p.work.recording_starting = true;
  EXPECT_EQ(invoke.answer("cmd_restart_for_permission", json{{"confirmAssistant", true}}),
            dd::failure_text("A recording is starting. Wait for it to settle before restarting."));
  EXPECT_EQ(p.restarts, 1);
}

TEST(SettingsRows, ThePermissionRowsComeAsAValueTreeOneCheckAtATime) {
  Program p;
  FakeInvoke invoke(p.rows, p.grants, p.managed);
  EXPECT_EQ(invoke.answer("cmd_macos_permission_rows", json::object()),
            dd::success(R"([{"kind":"microphone","label":"Microphone","settingsUrl":null}])"))
      << "the tree's keys sorted";

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  p.permission_rows = [&] {
    entered.set_value();
    released.wait();
    return nlohmann::ordered_json::array();
  };
  auto first = invoke.start("cmd_macos_permission_rows", json::object());
  entered.get_future().wait();
  const std::size_t logged_before = test_support::read_text(base::logging::log_path()).size();
  const auto second = invoke.answer("cmd_macos_permission_rows", json::object());
  ASSERT_FALSE(second.ok);
  const auto error = json::parse(second.json);
  EXPECT_EQ(error["code"], "permissions.check_failed");
  EXPECT_EQ(error["detail"],
            "check Permission checks is still checking. Pellum limited this check to one background worker; try "
            "again after the current check finishes.");
  release.set_value();
  invoke.loop().run_until([&] { return !FakeInvoke::snapshot(first).empty(); });
  EXPECT_EQ(FakeInvoke::snapshot(first).at(0).answer, dd::success("[]"));
  // The refused read failed at nothing: the log holds no error line for it.
  const std::string log = test_support::read_text(base::logging::log_path()).substr(logged_before);
  EXPECT_EQ(log.find(R"("level":"error")"), std::string::npos) << log;
  EXPECT_NE(log.find("permissions.check_busy"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvane::desktop_settings::commands
