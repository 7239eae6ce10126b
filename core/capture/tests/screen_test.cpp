// Screen context under a private Xvfb: the permission test, a screenshot, the capture
// thread's files; names, and a session without X11.
#include "orvane/capture/screen.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "orvane/capture/capture_steps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::capture::screen {
namespace {

using namespace std::chrono_literals;

TEST(ScreenNames, ElapsedSecondsAndFolders) {
  EXPECT_EQ(elapsed_secs_from_filename("/x/screen-0000-0030s.png"), 30u);
  EXPECT_EQ(elapsed_secs_from_filename("screen-anything-+7s.png"), 7u);
  EXPECT_EQ(elapsed_secs_from_filename("screen-0001-s.png"), std::nullopt);
  EXPECT_EQ(elapsed_secs_from_filename("screen-0001-12.png"), std::nullopt);
  EXPECT_EQ(elapsed_secs_from_filename("shot-0001-12s.png"), std::nullopt);
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  EXPECT_EQ(screens_dir_for("/m/2026-01-02-call.wav"), home / "screens/2026-01-02-call");
  EXPECT_EQ(screens_dir_for("/m/.hidden"), home / "screens/.hidden");
  EXPECT_EQ(screens_dir_for("/"), home / "screens/unknown");
}

TEST(ScreenCapture, UnderXvfbTheTestPassesAndPicturesArePrivate) {
  test_support::Xvfb x;
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  EXPECT_TRUE(check_screen_permission());
  const auto one = home / "one.png";
  ASSERT_TRUE(capture_screenshot_at_width(one, 1280));
  EXPECT_GT(std::filesystem::file_size(one), 0u);
  EXPECT_EQ(test_support::mode_of(one) & 0777, 0600u);

  std::mutex mutex;
  std::vector<std::string> kinds;
  auto callback = std::make_shared<std::function<void(const ScreenCaptureEvent&)>>([&](const ScreenCaptureEvent& e) {
    std::lock_guard lock(mutex);
    kinds.push_back(std::holds_alternative<Captured>(e) ? "captured" : std::holds_alternative<Failed>(e) ? "failed" : "stopped");
  });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto dir = screens_dir_for(home / "call.wav");
  {
    auto handle = start_capture_with_events(dir, 1s, stop, callback);
    ASSERT_TRUE(handle);
    EXPECT_EQ(test_support::mode_of(dir) & 0777, 0700u);
    std::this_thread::sleep_for(2600ms);
    stop->store(true);
  }
  const auto shots = list_screenshots(dir);
  ASSERT_GE(shots.size(), 1u);
  EXPECT_EQ(shots[0].filename().string().substr(0, 12), "screen-0000-");
  EXPECT_EQ(elapsed_secs_from_filename(shots[0]), 1u);
  EXPECT_EQ(test_support::mode_of(shots[0]) & 0777, 0600u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(kinds.back(), "stopped");
  EXPECT_EQ(kinds.front(), "captured");
}

TEST(ScreenCapture, WithoutX11ThereAreNoScreenshots) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_FALSE(check_screen_permission());
  config::Config config;
  config.screen_context.enabled = true;
  ::testing::internal::CaptureStderr();
  capture::notice_sender() = [](const std::string&, const std::string&) { return std::expected<void, platform::PlatformError>(); };
  auto handle = capture::start_screen_context(config, home / "call.wav", std::make_shared<std::atomic<bool>>(false),
                                              std::nullopt);
  capture::notice_sender() = nullptr;
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(handle.has_value());
  EXPECT_NE(err.find("[pellum] Screen context is enabled but screenshots are unavailable"), std::string::npos);
  EXPECT_NE(test_support::read_text(home / "events.jsonl").find("screen_context.unavailable"), std::string::npos);
}

// The context store as the desktop keeps it, in memory: every call is listed and the
// session's status follows it as the store would.
struct FakeStore : ContextStore {
  std::mutex mutex;
  std::vector<std::string> calls;
  ScreenContextStatus status;
  bool refuse = false;

  Result answer(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    if (refuse) return std::unexpected(ContextStoreError::Refused{"store is read-only"});
    return status;
  }
  Result set_screen_context_status(const std::string& session, const ScreenContextStatus& s) override {
    {
      std::lock_guard lock(mutex);
      status = s;
    }
    return answer("set " + session);
  }
  void update(const std::function<void(ScreenContextStatus&)>& change) {
    std::lock_guard lock(mutex);
    change(status);
  }
  Result mark_screen_context_waiting(const std::string& session, const std::filesystem::path& dir) override {
    update([](auto& s) { s.state = graph::context_store::ScreenContextState::WaitingForFirstCapture; });
    return answer("waiting " + session + " " + dir.filename().string());
  }
  Result record_screen_capture_success(const std::string& session, const Captured& captured) override {
    {
      std::lock_guard lock(mutex);
      status.state = graph::context_store::ScreenContextState::Capturing;
      status.successful_capture_count += 1;
      status.last_successful_capture_at = captured.captured_at;
    }
    return answer("captured " + session + " " + std::to_string(captured.capture_index));
  }
  Result record_screen_capture_failure(const std::string& session, const base::timefmt::DateTime&,
                                       const std::string& error) override {
    update([&](auto& s) { s.most_recent_error = error; });
    return answer("failed " + session);
  }
  Result mark_screen_context_stopped(const std::string& session, const base::timefmt::DateTime&) override {
    update([](auto& s) { s.state = graph::context_store::ScreenContextState::Stopped; });
    return answer("stopped " + session);
  }
  Result mark_screen_context_unavailable(const std::string& session, const std::string& reason) override {
    update([&](auto& s) {
      s.state = graph::context_store::ScreenContextState::PermissionUnavailable;
      s.most_recent_error = reason;
    });
    return answer("unavailable " + session);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

struct Registered {
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  Registered() { context_store() = store; }
  ~Registered() { context_store() = nullptr; }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ScreenContextSession, TheStatusFileLineByLine) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  ScreenContextStatus status;
  status.state = graph::context_store::ScreenContextState::CaptureDegraded;
  status.successful_capture_count = 3;
  auto written = write_current_session_status(status);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, home / "assistant/CURRENT_SESSION.md");
  EXPECT_EQ(test_support::mode_of(home / "assistant") & 0777, 0700u);
  EXPECT_EQ(test_support::mode_of(*written) & 0777, 0600u);
  auto lines = lines_of(test_support::read_text(*written));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "# Current Pellum Session");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "- Context session: `unavailable`");
  EXPECT_EQ(lines[3], "- Screen context state: `capture-degraded`");
  EXPECT_EQ(lines[4], "- Successful captures: 3");
  EXPECT_EQ(lines[5], "- Last successful capture: `none`");
  EXPECT_EQ(lines[6], "- Most recent error: `none`");
  EXPECT_EQ(lines[7].substr(0, 12), "- Updated: `");
  EXPECT_EQ(lines[8], "");
  EXPECT_NE(lines[9].find("`pellum context screen --session unavailable --limit 1 --json`"), std::string::npos);
  EXPECT_EQ(test_support::read_text(*written).back(), '\n');

  status.context_session_id = "ctx-9";
  status.last_successful_capture_at = base::timefmt::DateTime{2026, 1, 2, 3, 4, 5, 0, 3600};
  status.most_recent_error = "grab timed out";
  lines = lines_of(test_support::read_text(*write_current_session_status(status)));
  EXPECT_EQ(lines[2], "- Context session: `ctx-9`");
  EXPECT_EQ(lines[5], "- Last successful capture: `2026-01-02T03:04:05+01:00`");
  EXPECT_EQ(lines[6], "- Most recent error: `grab timed out`");
}

TEST(ScreenContextSession, OffStillRecordsTheStateAndARefusingStoreLeavesNoFile) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  Registered reg;
  config::Config config;
  config.screen_context.enabled = false;
  config.screen_context.keep_after_summary = true;
  EXPECT_FALSE(capture::start_screen_context(config, home / "call.wav", std::make_shared<std::atomic<bool>>(false), "ctx-1"));
  EXPECT_EQ(reg.store->seen(), std::vector<std::string>{"set ctx-1"});
  EXPECT_EQ(reg.store->status.state, graph::context_store::ScreenContextState::Off);
  EXPECT_EQ(reg.store->status.retention, graph::context_store::ScreenContextRetention::Retained);
  EXPECT_FALSE(reg.store->status.configured_interval_secs);
  EXPECT_NE(test_support::read_text(home / "assistant/CURRENT_SESSION.md").find("state: `off`"), std::string::npos);

  // Without a session nothing is told.
  EXPECT_FALSE(capture::start_screen_context(config, home / "b.wav", std::make_shared<std::atomic<bool>>(false), std::nullopt));
  EXPECT_EQ(reg.store->seen().size(), 1u);

  std::filesystem::remove_all(home / "assistant");
  reg.store->refuse = true;
  EXPECT_FALSE(capture::start_screen_context(config, home / "call.wav", std::make_shared<std::atomic<bool>>(false), "ctx-1"));
  EXPECT_FALSE(std::filesystem::exists(home / "assistant/CURRENT_SESSION.md"));
}

TEST(ScreenContextSession, WithoutX11TheSessionIsMarkedUnavailable) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  Registered reg;
  config::Config config;
  config.screen_context.enabled = true;
  capture::notice_sender() = [](const std::string&, const std::string&) { return std::expected<void, platform::PlatformError>(); };
  ::testing::internal::CaptureStderr();
  auto handle = capture::start_screen_context(config, home / "call.wav", std::make_shared<std::atomic<bool>>(false), "ctx-2");
  (void)::testing::internal::GetCapturedStderr();
  capture::notice_sender() = nullptr;
  EXPECT_FALSE(handle);
  EXPECT_EQ(reg.store->seen(), (std::vector<std::string>{"set ctx-2", "unavailable ctx-2"}));
  EXPECT_NE(test_support::read_text(home / "assistant/CURRENT_SESSION.md").find("`permission-unavailable`"),
            std::string::npos);
}

TEST(ScreenContextSession, UnderXvfbTheStoreFollowsEveryCapture) {
  test_support::Xvfb x;
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  Registered reg;
  config::Config config;
  config.screen_context.enabled = true;
  config.screen_context.interval_secs = 0;  // taken as one second
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ::testing::internal::CaptureStderr();
  {
    auto handle = capture::start_screen_context(config, home / "2026-01-01-call.wav", stop, "ctx-3");
    ASSERT_TRUE(handle);
    std::this_thread::sleep_for(2500ms);
    stop->store(true);
  }
  (void)::testing::internal::GetCapturedStderr();
  const auto calls = reg.store->seen();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "set ctx-3");
  EXPECT_EQ(calls[1], "waiting ctx-3 2026-01-01-call");
  EXPECT_EQ(calls[2], "captured ctx-3 0");
  EXPECT_EQ(calls.back(), "stopped ctx-3");
  const auto text = test_support::read_text(home / "assistant/CURRENT_SESSION.md");
  EXPECT_NE(text.find("state: `stopped`"), std::string::npos);
  EXPECT_NE(text.find("- Successful captures: " + std::to_string(calls.size() - 3)), std::string::npos);
}

TEST(ScreenContextSession, UnderXvfbTheCapturesReachTheContextStore) {
  namespace store = graph::context_store;
  test_support::Xvfb x;
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", (home / "data").string());
  context_store() = store_backed_context_store();
  struct Unregister {
    ~Unregister() { context_store() = nullptr; }
  } unregister;
  store::NewContextSession fresh;
  fresh.started_at = base::timefmt::to_local(base::timefmt::Clock::now());
  auto session = store::start_session(fresh);
  ASSERT_TRUE(session) << session.error().text();
  config::Config config;
  config.screen_context.enabled = true;
  config.screen_context.interval_secs = 0;  // taken as one second
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ::testing::internal::CaptureStderr();
  {
    auto handle = capture::start_screen_context(config, home / "data" / "call.wav", stop, session->id);
    ASSERT_TRUE(handle);
    for (int i = 0; i < 600; ++i) {  // up to a minute on a busy machine
      auto status = store::screen_context_status_for_session(session->id);
      if (status && *status && (*status)->successful_capture_count > 0) break;
      std::this_thread::sleep_for(100ms);
    }
    stop->store(true);
  }
  (void)::testing::internal::GetCapturedStderr();
  auto status = store::screen_context_status_for_session(session->id);
  ASSERT_TRUE(status && *status) << (status ? "no session" : status.error().text());
  EXPECT_EQ((*status)->state, graph::context_store::ScreenContextState::Stopped);
  EXPECT_GE((*status)->successful_capture_count, 1u);
  EXPECT_EQ((*status)->configured_interval_secs, 0u);
  EXPECT_TRUE((*status)->worker_started_at && (*status)->worker_stopped_at);
  auto links = store::list_links_for_session(session->id);
  ASSERT_TRUE(links && links->size() == 1);
  EXPECT_EQ(links->front().target, std::filesystem::canonical(home / "data" / "screens" / "call").string());
  auto db = store::open_db_at(store::db_path());
  ASSERT_TRUE(db);
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM context_events WHERE source = 'screenshot-ref'"),
            static_cast<std::int64_t>((*status)->successful_capture_count));
}

}  // namespace
}  // namespace orvane::capture::screen
