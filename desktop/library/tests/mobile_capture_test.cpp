// The phone inbox in a temporary home: without a cloud drive folder, and with one put
// in place by the test (Linux has no iCloud Drive of its own), its settings changes on
// a real settings file, its watcher thread over a stand-in and over the real folder
// watcher, and which notes came from a phone or a watch.
#include "orvane/desktop_library/mobile_capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "orvane/capture/mobile_capture.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_library::mobile_capture {

using desktop_state::mobile_capture::CaptureState;

namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

struct MobileCapture : test_support::DataDirTest {
  fs::path config = tmp_ / "config.toml";
  fs::path home = tmp_ / "home";
  fs::path meetings = tmp_ / "meetings";
  fs::path drive = capture::mobile_capture::icloud_root(home);
  fs::path inbox = drive / "Pellum Inbox";
  std::shared_ptr<desktop_state::Guarded<desktop_state::MobileWatcher>> watcher =
      std::make_shared<desktop_state::Guarded<desktop_state::MobileWatcher>>();
  bool other_watcher = false;
  // The stand-in watcher: each run waits for its flag, or ends at once with `end_with`.
  std::mutex mutex;
  int runs = 0;
  int ended = 0;
  std::optional<WatchError> end_with;
  MobileCaptureServices services;

  MobileCapture() {
    fs::create_directories(home);
    fs::create_directories(meetings);
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n");
    services.settings = std::make_shared<const desktop_state::Settings>(config);
    services.home = [this] { return std::optional(home); };
    services.watcher = watcher;
    services.other_watcher_running = [this] { return other_watcher; };
    services.run_watcher = [this](const config::Config&,
                                  const std::atomic<bool>& stop) -> std::expected<void, WatchError> {
      std::optional<WatchError> error;
      {
        const std::lock_guard lock(mutex);
        ++runs;
        error = end_with;
      }
      if (!error) eventually([&] { return stop.load(); }, std::chrono::seconds(30));
      const std::lock_guard lock(mutex);
      ++ended;
      if (error) return std::unexpected(*error);
      return {};
    };
  }
  // The stand-in's threads use this fixture: each must have ended before it goes.
  ~MobileCapture() override {
    stop_watcher(*watcher);
    EXPECT_TRUE(eventually([&] { return counted(runs) == counted(ended); }));
  }

  int counted(const int& what) {
    const std::lock_guard lock(mutex);
    return what;
  }
  config::Config saved() const { return config::Config::load_from(config); }
  std::size_t inbox_listed() const {
    const auto paths = saved().watch.paths;
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), inbox));
  }
};

TEST_F(MobileCapture, WithoutACloudDriveTheInboxIsUnavailableAndSetUpChangesNothing) {
  write_text(config, "output_dir = \"" + meetings.string() + "\"\n[mobile_capture]\nenabled = true\n");
  const std::string before = read_text(config);
  const auto state = mobile_capture_state(services);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, CaptureState::icloud_unavailable);
  EXPECT_EQ(state->folder_label, "iCloud Drive \u203a Pellum Inbox");
  EXPECT_EQ(state->quick_note_below_secs, 120u);
  EXPECT_FALSE(state->shortcut_published) << "this build has no phone Shortcut";

  for (const auto& answer : {mobile_capture_setup(services), mobile_capture_set_enabled(services, true)}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "capture.icloud_unavailable");
    EXPECT_NE(answer.error().message.find("this computer"), std::string::npos) << answer.error().message;
  }
  EXPECT_EQ(read_text(config), before);
  start_at_launch(services, saved());
  ASSERT_TRUE(mobile_capture_check(services));
  EXPECT_FALSE(watcher_running(*watcher));
  EXPECT_EQ(counted(runs), 0);
  EXPECT_FALSE(fs::exists(inbox));
}

TEST_F(MobileCapture, SetUpPauseAndResumeFollowTheSettingsWithOneWatcherAtATime) {
  fs::create_directories(drive);
  const auto set_up = mobile_capture_setup(services);
  ASSERT_TRUE(set_up) << set_up.error().detail;
  EXPECT_EQ(set_up->state, CaptureState::watching);
  EXPECT_TRUE(set_up->watcher_running);
  struct stat st{};
  ASSERT_EQ(::stat(inbox.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(inbox_listed(), 1u);
  // A watcher stopped before its thread starts never runs: the first one has started
  // before the second set-up replaces it, so each end below is a run's.
  ASSERT_TRUE(eventually([&] { return counted(runs) == 1; }));

  // A second set-up lists the inbox once and replaces the thread.
  ASSERT_TRUE(mobile_capture_setup(services));
  EXPECT_EQ(inbox_listed(), 1u);
  EXPECT_TRUE(eventually([&] { return counted(runs) == 2 && counted(ended) == 1; }));

  const auto paused = mobile_capture_set_enabled(services, false);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, CaptureState::paused);
  EXPECT_FALSE(paused->watcher_running);
  EXPECT_EQ(inbox_listed(), 0u);
  EXPECT_EQ(saved().mobile_capture.inbox, inbox);
  EXPECT_TRUE(eventually([&] { return counted(ended) == 2; }));

  const auto resumed = mobile_capture_set_enabled(services, true);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->state, CaptureState::watching);
  EXPECT_EQ(inbox_listed(), 1u);

  // Without the drive the state says so, whatever the settings hold.
  fs::remove_all(drive);
  EXPECT_EQ(mobile_capture_state(services)->state, CaptureState::icloud_unavailable);
}

TEST_F(MobileCapture, AMalformedSettingsFileIsRefusedAndLeftAsItIs) {
  fs::create_directories(drive);
  const std::string malformed = "output_dir = \"" + meetings.string() + "\"\n[mobile_capture\nenabled = true\n";
  write_text(config, malformed);
  struct Case {
    std::expected<desktop_state::mobile_capture::MobileCaptureState, UserError> answer;
    const char* what;
  };
  const Case cases[] = {{mobile_capture_setup(services), "set-up"},
                        {mobile_capture_set_enabled(services, true), "resume"},
                        {mobile_capture_set_enabled(services, false), "pause"}};
  for (const auto& c : cases) {
    ASSERT_FALSE(c.answer) << c.what;
    EXPECT_EQ(c.answer.error().code, "capture.setup_failed") << c.what;
    EXPECT_NE(c.answer.error().detail.find("malformed"), std::string::npos) << c.answer.error().detail;
  }
  EXPECT_EQ(read_text(config), malformed);
  EXPECT_EQ(counted(runs), 0);
}

TEST_F(MobileCapture, CheckStartsTheWatcherOnlyWhenNoneRuns) {
  fs::create_directories(drive);
  write_text(config, "output_dir = \"" + meetings.string() + "\"\n[mobile_capture]\nenabled = true\n");
  other_watcher = true;  // the command line's folder watcher holds the lock
  const auto watched_elsewhere = mobile_capture_check(services);
  ASSERT_TRUE(watched_elsewhere);
  EXPECT_TRUE(watched_elsewhere->watcher_running);
  EXPECT_EQ(counted(runs), 0);
  EXPECT_FALSE(fs::exists(inbox));

  other_watcher = false;
  const auto checked = mobile_capture_check(services);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(fs::is_directory(inbox));
  EXPECT_TRUE(eventually([&] { return counted(runs) == 1; }));
  ASSERT_TRUE(mobile_capture_check(services));
  EXPECT_EQ(counted(runs), 1) << "a running watcher is kept";

  services.home = [] { return std::optional<fs::path>(); };
  for (const auto& answer : {mobile_capture_check(services), mobile_capture_state(services)}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "capture.setup_failed");
    EXPECT_EQ(answer.error().detail, "no home");
  }
}

TEST_F(MobileCapture, AWatcherThatEndsOnAnErrorNoLongerCountsAsRunning) {
  fs::create_directories(drive);
  end_with = WatchError::AlreadyRunning{drive / "watch.pid"};
  ASSERT_TRUE(mobile_capture_setup(services));
  EXPECT_TRUE(eventually([&] { return counted(ended) == 1; }));
  EXPECT_TRUE(eventually([&] { return !watcher_running(*watcher); }));
  EXPECT_FALSE(mobile_capture_state(services)->watcher_running);
}

// The real folder watcher over the inbox the set-up made: a recording dropped there is
// taken, and pausing ends the watcher and frees its lock.
TEST_F(MobileCapture, ARecordingDroppedInTheInboxReachesTheFolderWatcher) {
  fs::create_directories(drive);
  const std::string quick_watch = "[watch]\nsettle_delay_ms = 20\ndictation_threshold_secs = 0\n";
  write_text(config, "output_dir = \"" + meetings.string() + "\"\n" + quick_watch);
  std::mutex taken_mutex;
  std::vector<fs::path> taken;
  namespace watch = jobs_worker::watch;
  services.run_watcher = [&](const config::Config& c,
                             const std::atomic<bool>& stop) -> std::expected<void, WatchError> {
    watch::WatchServices scripted;
    scripted.process = [&](const jobs::watch::WatchItem& item,
                           const config::Config&) -> std::expected<watch::WatchResult, OrvaneError> {
      const std::lock_guard lock(taken_mutex);
      taken.push_back(item.path);
      return watch::WatchResult{meetings / "memo.md", "Memo", 3};
    };
    const watch::WatchTiming quick{std::chrono::milliseconds(20), std::chrono::milliseconds(50),
                                   std::chrono::milliseconds(100)};
    return watch::run_until(std::nullopt, c, stop, scripted, quick);
  };
  ASSERT_TRUE(mobile_capture_setup(services));
  ASSERT_TRUE(eventually([] { return watch::watcher_running(); }));
  write_text(inbox / "walk.wav", "RIFF....");
  ASSERT_TRUE(eventually([&] { return fs::exists(inbox / "processed" / "walk.wav"); }));
  {
    const std::lock_guard lock(taken_mutex);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].filename(), "walk.wav");
  }
  ASSERT_TRUE(mobile_capture_set_enabled(services, false));
  EXPECT_TRUE(eventually([] { return !watch::watcher_running(); }));
  EXPECT_TRUE(eventually([&] { return !watcher_running(*watcher); }));
}

TEST_F(MobileCapture, OriginsAreReadOnlyFromNotesInsideTheMeetingsFolder) {
  const auto note = [](std::string_view device) {
    return "---\ntitle: Walk\ntype: memo\ndate: 2025-03-05T10:00:00Z\ndevice: " + std::string(device) + "\n---\n\nhi\n";
  };
  write_text(meetings / "phone.md", note("iPhone 15"));
  write_text(meetings / "watch.md", note("Apple Watch"));
  write_text(meetings / "desk.md", note("ThinkPad"));
  write_text(meetings / "phone.txt", note("iPhone 15"));
  write_text(meetings / "upper.MD", note("iPhone 15"));
  write_text(tmp_ / "outside.md", note("iPhone 15"));
  fs::create_symlink(tmp_ / "outside.md", meetings / "link.md");
  struct Case {
    std::string path;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {(meetings / "phone.md").string(), "iPhone"},
      {(meetings / "sub" / ".." / "watch.md").string(), "Watch"},
      {(meetings / "desk.md").string(), std::nullopt},
      {(meetings / "phone.txt").string(), std::nullopt},
      {(meetings / "upper.MD").string(), std::nullopt},
      {(tmp_ / "outside.md").string(), std::nullopt},
      {(meetings / "link.md").string(), std::nullopt},  // resolves outside
      {(meetings / "missing.md").string(), std::nullopt},
  };
  fs::create_directories(meetings / "sub");
  config::Config settings;
  settings.output_dir = meetings;
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  paths.push_back(cases[0].path);  // a repeat keeps one key
  const json::Json origins = capture_origins(settings, paths);
  EXPECT_EQ(origins.size(), std::size(cases));
  for (const auto& c : cases)
    EXPECT_EQ(origins.at(c.path), c.origin ? json::Json(*c.origin) : json::Json(nullptr)) << c.path;

  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back((meetings / (std::to_string(i) + ".md")).string());
  EXPECT_EQ(capture_origins(settings, many).size(), 200u);

  settings.output_dir = tmp_ / "no-such-folder";
  EXPECT_TRUE(capture_origins(settings, paths).at(cases[0].path).is_null());
}

TEST_F(MobileCapture, TheRowsAnswerTheStateRecord) {
  dd::Rows rows;
  bind_mobile_capture_rows(rows, services);
  const dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_mobile_capture_state","cmd_mobile_capture_set_enabled",)"
      R"("cmd_capture_origins"]}})");
  const dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  EXPECT_EQ(invoke.answer("cmd_mobile_capture_state", nlohmann::json::object()),
            dd::success(R"({"state":"icloud_unavailable","folder_name":"Pellum Inbox",)"
                        R"("folder_label":"iCloud Drive › Pellum Inbox","quick_note_below_secs":120,)"
                        R"("watcher_running":false,"last":null,"shortcut_url":"","shortcut_published":false})"));
  const dd::Answer refused = invoke.answer("cmd_mobile_capture_set_enabled", nlohmann::json{{"enabled", true}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(nlohmann::json::parse(refused.json)["code"], "capture.icloud_unavailable");
  EXPECT_EQ(invoke.answer("cmd_capture_origins", nlohmann::json{{"paths", {"/nowhere/a.md"}}}),
            dd::success(R"({"/nowhere/a.md":null})"));
}

}  // namespace
}  // namespace orvane::desktop_library::mobile_capture
