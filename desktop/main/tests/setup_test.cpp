// The set-up's steps over an in-memory shell and recorded services: what runs in which
// build, the login-item decision made once, the debug update state consumed, the main
// window skipped at login, shortcuts reflected only once registered, and the errors
// that end start-up.
#include "orvane/desktop_main/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "orvane/base/desktop_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/application_slot.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::setup {
namespace {

namespace fs = std::filesystem;
using desktop_test_support::FakeShell;
using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FakeLoginItem final : public LoginItem {
 public:
  std::expected<void, IoError> enable() override {
    ++calls;
    if (refuse) return std::unexpected(IoError(IoErrorKind::Other, "no session manager"));
    return {};
  }
  int calls = 0;
  bool refuse = false;
};

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    services.settings = std::make_shared<const desktop_state::Settings>(data.path() / "config.toml");
    // Threads run inline, so what they did is there to read when the set-up returns.
    services.spawn = [this](std::string_view name, std::function<void()> body) -> std::expected<void, SetupError> {
      if (refused_thread && *refused_thread == name)
        return std::unexpected(SetupError::ThreadNotStarted{std::string(name), "no threads left"});
      body();
      return {};
    };
    services.debug_update_delay = std::chrono::milliseconds(0);
    services.login_item = &login;
    for (auto [slot, name] : std::initializer_list<std::pair<std::function<void()>*, const char*>>{
             {&services.summary_retry_loop, "summary-retry"},
             {&services.prune_empty_recordings_once, "prune"},
             {&services.update_check_loop, "update loop"},
             {&services.processing_tick, "processing tick"},
             {&services.abandoned_capture_check, "abandoned capture"},
             {&services.desktop_control_loop, "desktop control"}})
      *slot = [this, name] { ran(name); };
    services.audio_retention_once = [this](const config::Config&) { ran("retention"); };
    services.apply_debug_update_state = [this](const std::string& state) -> std::expected<void, SetupError> {
      ran("debug update '" + state + "'");
      return {};
    };
    services.active_job_count = [this] { return jobs; };
    services.build_tray = [this](bool) -> std::expected<void, SetupError> {
      ran("tray");
      return {};
    };
  }

  ~SetupTest() override { clear_application_slot(); }

  void ran(std::string step) {
    const std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  bool did(std::string_view step) const { return std::find(steps.begin(), steps.end(), step) != steps.end(); }

  std::expected<void, SetupError> run(std::string identifier = "com.pellum.desktop",
                                       std::vector<std::string> args = {"pellum-app"}) {
    EXPECT_TRUE(config.save_to(data.path() / "config.toml"));
    return run_setup(shell, *managed.state, {std::move(identifier), std::move(args), data.path()}, services);
  }

  TempDir data;
  config::Config config;
  FakeShell shell;
  FakeLoginItem login;
  desktop_state::ManagedValues managed = desktop_state::make_managed_values(desktop_state::make_app_state({}, {}, {}));
  SetupServices services;
  std::optional<std::string> refused_thread;
  std::uint64_t jobs = 0;
  std::mutex mutex;
  std::vector<std::string> steps;
  ScopedEnv no_debug_state{"ORVANE_DEBUG_UPDATE_STATE", std::nullopt};
};

TEST_F(SetupTest, AReleaseBuildEnablesTheLoginItemOnceAndShowsTheMainWindow) {
  ASSERT_TRUE(run());
  EXPECT_EQ(login.calls, 1);
  EXPECT_EQ(slurp(data.path() / "login-item-decided"), "1");
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_TRUE(did("update loop"));
  EXPECT_TRUE(did("tray"));
  EXPECT_FALSE(did("processing tick")) << "no jobs wait";

  // The user may have turned it off since: the next start leaves it alone.
  ASSERT_TRUE(run());
  EXPECT_EQ(login.calls, 1);
}

TEST_F(SetupTest, AFailedLoginItemLeavesNoMarkerSoTheNextStartTriesAgain) {
  login.refuse = true;
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(data.path() / "login-item-decided"));
  login.refuse = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(login.calls, 2);
  EXPECT_TRUE(fs::exists(data.path() / "login-item-decided"));
}

TEST_F(SetupTest, ADevelopmentBuildNeverTouchesTheLoginItemAndRunsTheDebugScenarioEvenForAnEmptyState) {
  ASSERT_TRUE(run());
  steps.clear();
  ASSERT_TRUE(run("com.pellum.desktop.dev"));
  EXPECT_FALSE(did("update loop"));
  EXPECT_FALSE(did("debug update ''")) << "no state, no scenario";
  {
    const ScopedEnv empty("ORVANE_DEBUG_UPDATE_STATE", "");
    ASSERT_TRUE(run("com.pellum.desktop.dev"));
  }
  EXPECT_TRUE(did("debug update ''"));
  EXPECT_EQ(login.calls, 1) << "only the release start enabled it";
}

TEST_F(SetupTest, TheDebugStateFileIsTrimmedAndConsumedInEveryBuild) {
  std::ofstream(data.path() / "debug-update-state.txt") << "  downloading\n";
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(data.path() / "debug-update-state.txt"));
  EXPECT_FALSE(did("debug update 'downloading'")) << "a release build does not use it";

  std::ofstream(data.path() / "debug-update-state.txt") << "  downloading\n";
  ASSERT_TRUE(run("com.pellum.desktop.dev"));
  EXPECT_TRUE(did("debug update 'downloading'"));
  EXPECT_FALSE(fs::exists(data.path() / "debug-update-state.txt"));

  // The variable wins: the file is neither read nor consumed.
  std::ofstream(data.path() / "debug-update-state.txt") << "ready\n";
  const ScopedEnv named("ORVANE_DEBUG_UPDATE_STATE", "error");
  EXPECT_EQ(take_debug_update_state(data.path()), "error");
  EXPECT_TRUE(fs::exists(data.path() / "debug-update-state.txt"));
}

TEST_F(SetupTest, AStartAtLoginShowsNoMainWindowButBuildsTheTray) {
  ASSERT_TRUE(run("com.pellum.desktop", {"pellum-app", "--login-item"}));
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_TRUE(did("tray"));
}

TEST_F(SetupTest, WaitingJobsAndRetentionRunOnlyWhenTheirConditionsHold) {
  config.retention.auto_cleanup = true;
  jobs = 2;
  ASSERT_TRUE(run());
  EXPECT_FALSE(did("retention")) << "cleanup_on_startup is off";
  EXPECT_TRUE(did("processing tick"));
  config.retention.cleanup_on_startup = true;
  ASSERT_TRUE(run());
  EXPECT_TRUE(did("retention"));
}

TEST_F(SetupTest, TheTraysErrorAndAnUnnamedThreadThatCannotStartEndStartUp) {
  refused_thread = "summary-retry";
  ASSERT_TRUE(run()) << "a named thread is skipped";
  EXPECT_FALSE(did("summary-retry"));

  refused_thread = "";
  EXPECT_EQ(run().error().text(), "failed to spawn thread");

  refused_thread.reset();
  services.build_tray = [](bool) -> std::expected<void, SetupError> {
    return std::unexpected(SetupError::TrayNotBuilt{"load tray icon"});
  };
  EXPECT_EQ(run().error().text(), "load tray icon");
}

TEST_F(SetupTest, ShortcutsAreOnInTheStateOnlyOnceTheyRegister) {
  config.dictation.shortcut_enabled = true;
  config.dictation.shortcut = "CmdOrCtrl+Shift+D";
  config.live_transcript.shortcut_enabled = true;
  config.live_transcript.shortcut = "";
  config.palette.shortcut_enabled = true;
  config.palette.shortcut = "";
  config.global_hotkey.shortcut_enabled = true;
  config.global_hotkey.shortcut = "";
  std::vector<std::string> registered;
  std::vector<std::string> notices;
  services.register_dictation_shortcut = [](const DictationKey& key) -> std::expected<void, SetupError> {
    return std::unexpected(SetupError::ShortcutRefused{key.name, "taken by " + key.name});
  };
  services.register_global_shortcut = [&](const std::string& accelerator) -> std::expected<void, SetupError> {
    registered.push_back(accelerator);
    if (accelerator == "CmdOrCtrl+Shift+K")
      return std::unexpected(SetupError::ShortcutRefused{accelerator, "grab refused"});
    return {};
  };
  // The quick-thought key is on in the state from the settings until its registration
  // fails.
  managed.state->global_hotkey_enabled->store(true);
  services.register_quick_thought_shortcut = [&](const std::string& accelerator) -> std::expected<void, SetupError> {
    registered.push_back(accelerator);
    return std::unexpected(SetupError::ShortcutRefused{accelerator, "taken"});
  };
  services.notify = [&](std::string_view title, std::string_view body) {
    notices.push_back(fmt::format("{}: {}", title, body));
  };
  ASSERT_TRUE(run());
  const desktop_state::AppState& state = *managed.state;
  EXPECT_FALSE(state.dictation_shortcut_enabled->load());
  EXPECT_EQ(
      notices,
      (std::vector<std::string>{"Dictation shortcut: The dictation shortcut is off: taken by CmdOrCtrl+Shift+D"}));
  EXPECT_EQ(registered, (std::vector<std::string>{"CmdOrCtrl+Shift+M", "CmdOrCtrl+Shift+L", "CmdOrCtrl+Shift+K"}));
  EXPECT_FALSE(state.global_hotkey_enabled->load());
  EXPECT_TRUE(state.live_shortcut_enabled->load());
  EXPECT_EQ(state.live_shortcut->get(), "CmdOrCtrl+Shift+L");
  EXPECT_FALSE(state.palette_shortcut_enabled->load());
}

TEST(DictationKey, TheKeyRestoredForEachSetting) {
  struct Case {
    bool hotkey;
    std::int64_t keycode;
    bool shortcut;
    std::string text;
    std::optional<DictationKey> key;
  };
  const std::vector<Case> cases = {
      {true, 10, false, "", DictationKey{"IntlBackslash", 10}},
      {true, 63, true, "CapsLock", DictationKey{"fn", 63}},
      {true, 57, false, "", DictationKey{"CapsLock", 57}},
      {true, 61, false, "", DictationKey{"CapsLock", 61}},
      {false, 0, true, "fn", DictationKey{"fn", 63}},
      {false, 0, true, "CapsLock", DictationKey{"CapsLock", 57}},
      {false, 0, true, "IntlBackslash", DictationKey{"IntlBackslash", 10}},
      {false, 0, true, "CmdOrCtrl+Shift+D", DictationKey{"CmdOrCtrl+Shift+D", -1}},
      {false, 0, true, "", DictationKey{"", -1}},
      {false, 10, false, "fn", std::nullopt},
  };
  for (const Case& c : cases) {
    config::Config config;
    config.dictation.hotkey_enabled = c.hotkey;
    config.dictation.hotkey_keycode = c.keycode;
    config.dictation.shortcut_enabled = c.shortcut;
    config.dictation.shortcut = c.text;
    EXPECT_EQ(dictation_startup_key(config), c.key) << c.keycode << " " << c.text;
  }
}

TEST_F(SetupTest, AfterSetUpAnExitRequestIsCancelledAndQuitsGracefully) {
  commands::QuitState quit_state;
  commands::QuitServices quit;
  quit.state = &quit_state;
  quit.recording_running = [] { return false; };
  EXPECT_TRUE(exit_requested(quit)) << "before the set-up the platform ends the process itself";
  EXPECT_FALSE(shell.exit_code());
  ASSERT_TRUE(run());
  EXPECT_FALSE(exit_requested(quit));
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST(Autostart, TheEntryStartsThisProgramAtLoginWithItsPathQuoted) {
  TempDir dir;
  AutostartLoginItem item(dir.path() / "autostart", "/opt/Pellum 1%/pellum-app");
  ASSERT_TRUE(item.enable());
  const std::string entry = slurp(dir.path() / "autostart" / "pellum-app.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/Pellum 1%%/pellum-app\" --login-item\n"), std::string::npos) << entry;

  const ScopedEnv config("XDG_CONFIG_HOME", "relative");
  const ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(autostart_dir(), fs::path("/home/u/.config/autostart"));
  // "~/" is the home, as for the settings file the same variable places.
  const ScopedEnv homed("XDG_CONFIG_HOME", "~/settings");
  EXPECT_EQ(autostart_dir(), fs::path("/home/u/settings/autostart"));
  EXPECT_EQ(base::ordinary_config_path(), fs::path("/home/u/settings/orvane/config.toml"));
}

// The applications menu's entry and the autostart one come from one writer and differ
// only in the argument and the menu's claim on the program's links; the icon sits where
// the icon theme finds an unthemed one.
TEST(Launcher, TheMenuEntryIsTheAutostartEntryWithoutTheLoginArgument) {
  TempDir dir;
  const fs::path exe = "/opt/Pellum 1%/pellum-app";
  AutostartLoginItem item(dir.path() / "autostart", exe);
  ASSERT_TRUE(item.enable());
  ASSERT_TRUE(write_launcher_entry(dir.path() / "share", exe, "Pellum", "pellum-app", "\x89PNG"));
  const std::string launcher = slurp(dir.path() / "share" / "applications" / "pellum-app.desktop");
  std::string autostart = slurp(dir.path() / "autostart" / "pellum-app.desktop");
  EXPECT_NE(launcher.find("\nExec=\"/opt/Pellum 1%%/pellum-app\" %u\nIcon=pellum-app\n"), std::string::npos) << launcher;
  EXPECT_EQ(launcher.find("NoDisplay"), std::string::npos) << "shown in the applications menu";
  EXPECT_EQ(autostart.find("MimeType"), std::string::npos) << autostart;
  autostart.replace(autostart.find(" --login-item"), 13, " %u");
  EXPECT_EQ(autostart + "MimeType=x-scheme-handler/pellum;\n", launcher);
  EXPECT_EQ(slurp(dir.path() / "share" / "icons" / "pellum-app.png"), "\x89PNG");

  const ScopedEnv data("XDG_DATA_HOME", "relative");
  const ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(data_home(), fs::path("/home/u/.local/share"));
  const ScopedEnv absolute("XDG_DATA_HOME", "/xdg/data");
  EXPECT_EQ(data_home(), fs::path("/xdg/data"));
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// At umask 000 every folder the menu entry, its icon and the autostart entry need is made
// owner-only; one that was already there is left as it was.
TEST(Launcher, TheFoldersMadeForTheEntriesAreOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  const fs::path kept = dir.path() / "kept";
  fs::create_directories(kept);
  fs::permissions(kept, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const mode_t before = ::umask(0);
  AutostartLoginItem item(kept / "config" / "autostart", "/usr/bin/pellum-app");
  const auto enabled = item.enable();
  const auto written = write_launcher_entry(kept / ".local" / "share", "/usr/bin/pellum-app", "Pellum", "pellum-app", "png");
  ::umask(before);
  ASSERT_TRUE(enabled);
  ASSERT_TRUE(written);
  EXPECT_EQ(mode_of(kept), 0755u);
  for (const char* made : {"config", "config/autostart", ".local", ".local/share", ".local/share/applications",
                           ".local/share/icons"})
    EXPECT_EQ(mode_of(kept / made), 0700u) << made;
}

TEST(Launcher, AFolderThatCannotBeMadeIsAnErrorAndWritesNothing) {
  TempDir dir;
  { std::ofstream(dir.path() / "share") << "a file"; }
  const auto written = write_launcher_entry(dir.path() / "share", "/usr/bin/pellum-app", "Pellum", "pellum-app", "png");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find((dir.path() / "share" / "icons").string()), std::string::npos)
      << written.error().text();
}

}  // namespace
}  // namespace orvane::desktop_main::setup
