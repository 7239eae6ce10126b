// The set-up's list of steps over every service set, each writing its step's name when
// called: the order start-up takes them in, steps left out while their service is
// unset, and which failures end start-up and which only warn.
#include "orvane/desktop_main/setup_steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "orvane/config/config.hpp"
#include "orvane/desktop_main/application_slot.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::setup {
namespace {

using desktop_test_support::FakeShell;
using Result = std::expected<void, SetupError>;

// Every step, in start-up's order.
const std::vector<std::string> every_step = {
    "dictation shortcut at start",
    "mobile watcher",
    "selected-text shortcut",
    "orphaned dictation audio",
    "application handle",
    "quit hook",
    "artifacts watcher",
    "summary retry",
    "assistant workspace reset",
    "empty recordings prune",
    "pending recordings recovery",
    "interrupted archives recovery",
    "audio retention",
    "debug update state",
    "update check",
    "dictation model preload",
    "pending recovery notice",
    "login item",
    "main window",
    "permission monitor",
    "processing tick",
    "dictation shortcut",
    "quick-thought shortcut",
    "live-transcript shortcut",
    "palette shortcut",
    "palette first-run notice",
    "call-end stop migration",
    "abandoned capture check",
    "live assets",
    "cloud session hooks",
    "cloud sync",
    "tray",
    "capture indicators",
    "capture lifecycle watch",
    "call detection",
    "desktop control loop",
    "calendar refresh loop",
    "calendar watch loop",
    "tray calendar refresh loop",
};

// The steps that call no service of their own, in order.
const std::vector<std::string> built_in_steps = {"application handle", "debug update state", "main window"};
const std::set<std::string> built_in(built_in_steps.begin(), built_in_steps.end());

std::vector<std::string> without(std::vector<std::string> names, const std::set<std::string>& gone) {
  std::erase_if(names, [&](const std::string& name) { return gone.contains(name); });
  return names;
}

std::vector<std::string> names_of(const std::vector<SetupStep>& steps) {
  std::vector<std::string> names;
  for (const SetupStep& step : steps) names.push_back(step.name);
  return names;
}

class StepsTest : public ::testing::Test {
 protected:
  class Login final : public LoginItem {
   public:
    explicit Login(StepsTest& test) : test_(test) {}
    std::expected<void, IoError> enable() override {
      test_.ran("login item");
      if (test_.failing.contains("login item"))
        return std::unexpected(IoError(IoErrorKind::Other, "no session manager"));
      return {};
    }

   private:
    StepsTest& test_;
  };

  StepsTest() {
    // Every conditional step's condition holds.
    config.retention.auto_cleanup = true;
    config.retention.cleanup_on_startup = true;
    config.dictation.shortcut_enabled = true;
    config.dictation.shortcut = "fn";
    config.live_transcript.shortcut_enabled = true;
    config.palette.shortcut_enabled = true;
    config.global_hotkey.shortcut_enabled = true;
    set_every_service();
  }
  ~StepsTest() override { clear_application_slot(); }

  void set_every_service() {
    auto& s = services;
    using Call = std::function<void()> SetupServices::*;
    for (const auto& [service, name] : std::initializer_list<std::pair<Call, const char*>>{
             {&SetupServices::register_dictation_shortcut_at_startup, "dictation shortcut at start"},
             {&SetupServices::register_selected_text_shortcut, "selected-text shortcut"},
             {&SetupServices::install_quit_hook, "quit hook"},
             {&SetupServices::summary_retry_loop, "summary retry"},
             {&SetupServices::reset_assistant_workspace, "assistant workspace reset"},
             {&SetupServices::prune_empty_recordings_once, "empty recordings prune"},
             {&SetupServices::recover_pending_movs, "pending recordings recovery"},
             {&SetupServices::update_check_loop, "update check"},
             {&SetupServices::notify_pending_recovery, "pending recovery notice"},
             {&SetupServices::start_permission_monitor, "permission monitor"},
             {&SetupServices::processing_tick, "processing tick"},
             {&SetupServices::show_palette_first_run_notice, "palette first-run notice"},
             {&SetupServices::migrate_call_end_stop_default, "call-end stop migration"},
             {&SetupServices::abandoned_capture_check, "abandoned capture check"},
             {&SetupServices::prepare_live_assets, "live assets"},
             {&SetupServices::install_cloud_session_hooks, "cloud session hooks"},
             {&SetupServices::start_cloud_sync, "cloud sync"},
             {&SetupServices::refresh_capture_indicators, "capture indicators"},
             {&SetupServices::watch_capture_lifecycle, "capture lifecycle watch"},
             {&SetupServices::desktop_control_loop, "desktop control loop"},
             {&SetupServices::calendar_refresh_loop, "calendar refresh loop"},
             {&SetupServices::calendar_watch_loop, "calendar watch loop"},
             {&SetupServices::tray_calendar_refresh_loop, "tray calendar refresh loop"}})
      s.*service = [this, name] { ran(name); };
    using WithSettings = std::function<void(const config::Config&)> SetupServices::*;
    for (const auto& [service, name] : std::initializer_list<std::pair<WithSettings, const char*>>{
             {&SetupServices::start_mobile_watcher, "mobile watcher"},
             {&SetupServices::audio_retention_once, "audio retention"},
             {&SetupServices::recover_interrupted_archives, "interrupted archives recovery"},
             {&SetupServices::preload_dictation_model, "dictation model preload"},
             {&SetupServices::start_call_detection, "call detection"}})
      s.*service = [this, name](const config::Config&) { ran(name); };
    // Threads run inline; a refused one never runs its body.
    s.spawn = [this](std::string_view name, std::function<void()> body) -> Result {
      if (refused_thread && *refused_thread == name)
        return std::unexpected(SetupError::ThreadNotStarted{std::string(name), "no threads left"});
      body();
      return {};
    };
    s.settings = settings;
    s.recording_running = [] { return true; };
    s.scan_orphaned_dictation_audio = [this] {
      ran("orphaned dictation audio");
      return std::uint64_t{0};
    };
    s.artifacts_watcher = [this](const std::filesystem::path&) { ran("artifacts watcher"); };
    s.apply_debug_update_state = [this](const std::string&) -> Result {
      ran("debug update state");
      return {};
    };
    s.login_item = &login;
    s.active_job_count = [] { return std::uint64_t{1}; };
    s.register_dictation_shortcut = [this](const DictationKey& key) -> Result {
      return refusing("dictation shortcut", key.name, "taken");
    };
    s.register_quick_thought_shortcut = [this](const std::string& accelerator) -> Result {
      return refusing("quick-thought shortcut", accelerator, "taken");
    };
    s.register_global_shortcut = [this](const std::string& accelerator) -> Result {
      return refusing(accelerator == "CmdOrCtrl+Shift+L" ? "live-transcript shortcut" : "palette shortcut",
                      accelerator, "grab refused");
    };
    s.build_tray = [this](bool recording) -> Result {
      tray_saw_recording = recording;
      ran("tray");
      if (failing.contains("tray")) return std::unexpected(SetupError::TrayNotBuilt{"load tray icon"});
      return {};
    };
    s.debug_update_delay = std::chrono::milliseconds(0);
  }

  Result refusing(const char* step, const std::string& shortcut, const char* reason) {
    ran(step);
    if (failing.contains(step)) return std::unexpected(SetupError::ShortcutRefused{shortcut, reason});
    return {};
  }

  void ran(std::string step) { called.push_back(std::move(step)); }

  // Each run decides the login item afresh.
  Result run() {
    std::filesystem::remove(data.path() / "login-item-decided");
    context = {"com.pellum.desktop", {"pellum-app"}, data.path()};
    EXPECT_TRUE(config.save_to(settings->path()));
    return run_setup(shell, *managed.state, context, services);
  }

  test_support::TempDir data;
  config::Config config;
  std::shared_ptr<const desktop_state::Settings> settings =
      std::make_shared<const desktop_state::Settings>(data.path() / "config.toml");
  FakeShell shell;
  Login login{*this};
  desktop_state::ManagedValues managed = desktop_state::make_managed_values(desktop_state::make_app_state({}, {}, {}));
  SetupContext context;
  SetupServices services;
  std::set<std::string> failing;
  std::optional<std::string> refused_thread;
  std::vector<std::string> called;
  std::optional<bool> tray_saw_recording;
  test_support::ScopedEnv no_debug_state{"ORVANE_DEBUG_UPDATE_STATE", std::nullopt};
};

TEST_F(StepsTest, EveryStepRunsOnceInStartUpsOrder) {
  EXPECT_EQ(names_of(setup_steps(services)), every_step);
  ASSERT_TRUE(run());
  EXPECT_EQ(called, without(every_step, built_in)) << "a release build plays no debug scenario";
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_EQ(tray_saw_recording, true) << "whether a recording ran is read before the first step";
}

TEST_F(StepsTest, AStepWhoseServiceIsUnsetIsLeftOutAndTheRestRun) {
  struct Case {
    const char* unset;
    std::function<void(SetupServices&)> clear;
    std::set<std::string> gone;
  };
  const std::vector<Case> cases = {
      {"the tray", [](SetupServices& s) { s.build_tray = nullptr; }, {"tray"}},
      {"the global shortcuts", [](SetupServices& s) { s.register_global_shortcut = nullptr; },
       {"live-transcript shortcut", "palette shortcut"}},
      {"the job count", [](SetupServices& s) { s.active_job_count = nullptr; }, {"processing tick"}},
      {"the processing tick", [](SetupServices& s) { s.processing_tick = nullptr; }, {"processing tick"}},
      {"the login item", [](SetupServices& s) { s.login_item = nullptr; }, {"login item"}},
      {"an unnamed thread's body", [](SetupServices& s) { s.calendar_watch_loop = nullptr; },
       {"calendar watch loop"}},
  };
  for (const Case& c : cases) {
    set_every_service();
    c.clear(services);
    called.clear();
    EXPECT_EQ(names_of(setup_steps(services)), without(every_step, c.gone)) << c.unset;
    ASSERT_TRUE(run()) << c.unset;
    EXPECT_EQ(called, without(every_step, [&] {
                auto gone = built_in;
                gone.insert(c.gone.begin(), c.gone.end());
                return gone;
              }())) << c.unset;
    clear_application_slot();
  }
}

TEST_F(StepsTest, WithNoServiceSetOnlyTheBuiltInStepsRunAndTheMainWindowOpens) {
  services = SetupServices{};
  services.settings = settings;
  EXPECT_EQ(names_of(setup_steps(services)), built_in_steps);
  ASSERT_TRUE(run());
  EXPECT_TRUE(shell.has_window("main"));
}

TEST_F(StepsTest, TheTrayAndUnnamedThreadsEndStartUpWhileTheOtherFailuresOnlyWarn) {
  struct Case {
    const char* failing;
    bool ends_start_up;
    std::string text;  // the error that ends start-up, or the warning line
    std::string last_called;
  };
  const std::vector<Case> cases = {
      {"tray", true, "load tray icon", "tray"},
      {"", true, "failed to spawn thread", "quit hook"},  // the artifacts watcher's thread
      {"summary-retry", false, "[setup] summary retry failed: failed to spawn thread\n", every_step.back()},
      {"login item", false, "[setup] login item failed: no session manager\n", every_step.back()},
      {"dictation shortcut", false, "[setup] dictation shortcut failed: taken\n", every_step.back()},
      {"quick-thought shortcut", false, "[setup] quick-thought shortcut failed: taken\n", every_step.back()},
      {"palette shortcut", false, "[setup] palette shortcut failed: grab refused\n", every_step.back()},
  };
  for (const Case& c : cases) {
    failing = {c.failing};
    refused_thread.reset();
    if (std::string_view(c.failing).empty() || std::string_view(c.failing) == "summary-retry")
      refused_thread = c.failing;
    called.clear();
    ::testing::internal::CaptureStderr();
    const Result done = run();
    const std::string log = ::testing::internal::GetCapturedStderr();
    clear_application_slot();
    ASSERT_FALSE(called.empty()) << c.failing;
    EXPECT_EQ(called.back(), c.last_called) << c.failing;
    if (c.ends_start_up) {
      ASSERT_FALSE(done) << c.failing;
      EXPECT_EQ(done.error().text(), c.text);
    } else {
      ASSERT_TRUE(done) << c.failing;
      EXPECT_THAT(log, ::testing::HasSubstr(c.text));
    }
  }
}

}  // namespace
}  // namespace orvane::desktop_main::setup
