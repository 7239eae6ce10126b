// The call end, driven by a fake microphone observation source on a clock of our own:
// the immediate stop with its undo notice, a countdown that runs out, is cancelled by
// the user, meets a recording stopped by hand or a call that picked up again, a second
// end that is ignored, and the far side's sound read from the capture's health.
#include "orvane/desktop_call_prompts/call_end.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_call_prompts::call_detect {
namespace call_end_test {

using namespace std::chrono_literals;
namespace call_end = capture::call_end;
using Observation = call_end::CallEndObservation;

Observation holding() { return {call_end::AppSet{}, {"zoom.us"}, std::nullopt}; }
Observation released() { return {call_end::AppSet{}, {}, std::nullopt}; }

// A recording started from a detected call, the call-end cells over its state, and the
// step's services recorded.
struct Rig {
  test_support::TempDir tmp;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (tmp / "data").string()};
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  desktop_test_support::FakeShell shell;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notices;
  std::atomic<int> stops{0};
  std::atomic<int> refreshes{0};
  std::deque<std::optional<Observation>> observations;
  std::atomic<std::int64_t> clock_ms{0};  // the fake monotonic clock, from t0
  SteadyClock::time_point t0 = SteadyClock::time_point(std::chrono::hours(2));
  std::vector<std::thread> workers;
  CallEndContext context;
  call_end::CallEndTracker tracker{1s};
  config::CallDetectionConfig config;
  const std::string zoom = config::call_apps::call_app_display_name("zoom.us");

  Rig() {
    set_countdown_notice(std::nullopt);
    clear_call_end_notice();
    call_end::clear_call_end();
    context.shell = [this]() -> desktop_state::Shell* { return &shell; };
    context.state = state;
    context.controls = call_end_controls(*state);
    context.notify = [this](std::string_view title, std::string_view body) {
      const std::lock_guard lock(mutex);
      notices.emplace_back(title, body);
    };
    context.request_stop = [this]() -> std::expected<void, desktop_state::commands::StopError> {
      ++stops;
      state->recording_stop_requested->store(true);
      return {};
    };
    context.refresh_capture_indicators = [this] { ++refreshes; };
    context.observe_microphone = [this] {
      auto next = observations.front();
      observations.pop_front();
      return next;
    };
    context.now = [this] { return now(); };
    context.spawn = [this](std::function<void()> work) { workers.emplace_back(std::move(work)); };
    context.countdown_tick = 5ms;
    state->recording_active->store(true);
    state->started_from_call->store(true);
    state->call_end_watch->store(true);
  }
  ~Rig() {
    context.controls.countdown_cancel->store(true);
    join();
  }
  // Waits for the countdown workers to end.
  void join() {
    for (auto& worker : workers) worker.join();
    workers.clear();
  }

  SteadyClock::time_point now() const { return t0 + std::chrono::milliseconds(clock_ms.load()); }
  // One step per second of the fake clock, one observation each.
  void steps(std::initializer_list<std::optional<Observation>> seen) {
    for (const auto& o : seen) {
      observations.push_back(o);
      call_end_step(context, config, tracker);
      clock_ms += 1000;
    }
  }
  void end_call() { steps({holding(), released(), released()}); }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted()) out.push_back(e.event);
    return out;
  }
};

TEST(CallEnd, CountdownZeroStopsAtOnceWithATenSecondUndoNotice) {
  Rig t;
  t.config.call_end_stop_countdown_secs = 0;
  t.end_call();
  EXPECT_EQ(t.stops, 1);
  EXPECT_TRUE(call_end::take_call_end().has_value());  // where the pipeline cuts the transcript
  EXPECT_EQ(t.context.controls.outcome(), CountdownOutcome::AutoStopFired);
  EXPECT_FALSE(t.state->started_from_call->load());
  EXPECT_FALSE(t.state->call_end_countdown_running->load());
  ASSERT_EQ(t.shell.emitted().size(), 1u);
  EXPECT_EQ(t.shell.emitted()[0].event, "call:end-stopped");
  EXPECT_EQ(t.shell.emitted()[0].payload, "\"" + t.zoom + "\"");
  ASSERT_EQ(t.notices.size(), 1u);
  EXPECT_EQ(t.notices[0].first, "The call ended");
  EXPECT_EQ(t.notices[0].second, "Your notes are on the way. Open Pellum to undo.");

  // Stopped at the last step's time; the notice counts 10 down to 1, then goes.
  const auto stopped_at = t.now() - 1s;
  for (int left = 10; left >= 1; --left) {
    const auto notice = call_end_notice(stopped_at + std::chrono::seconds(10 - left) + 100ms);
    ASSERT_TRUE(notice) << left;
    EXPECT_EQ(notice->app, t.zoom);
    EXPECT_EQ(notice->seconds_left, static_cast<std::uint64_t>(left));
  }
  EXPECT_FALSE(call_end_notice(stopped_at + 10s));
  EXPECT_FALSE(call_end_notice(stopped_at + 1s));  // cleared for good
}

TEST(CallEnd, ACountdownThatRunsOutStopsTheRecording) {
  Rig t;
  t.config.call_end_stop_countdown_secs = 30;
  t.end_call();
  EXPECT_EQ(t.stops, 0);
  ASSERT_EQ(t.notices.size(), 1u);
  EXPECT_EQ(t.notices[0].second, "Pellum stops recording in 30 s. Open Pellum to keep recording.");
  ASSERT_EQ(t.shell.emitted().size(), 1u);
  EXPECT_EQ(t.shell.emitted()[0].event, "call:ended");
  EXPECT_EQ(t.shell.emitted()[0].payload, R"({"app_name":")" + t.zoom + R"(","process_name":"zoom.us","countdown_secs":30})");
  const auto armed_at = t.now() - 1s;
  EXPECT_EQ(countdown_notice(armed_at + 500ms)->seconds_left, 29u);
  EXPECT_EQ(countdown_notice(armed_at + 31s)->seconds_left, 0u);

  // A second end while it runs starts nothing.
  on_call_ended(t.context, t.zoom, "zoom.us", 30);
  EXPECT_EQ(t.workers.size(), 1u);
  EXPECT_EQ(t.notices.size(), 1u);

  // The worker counts from its own start (at or after the arming) on our clock: 29 s
  // after the arming is too early, and it fires once our clock has moved on enough.
  t.clock_ms += 28'000;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(t.stops, 0);
  for (int i = 0; i < 100 && t.stops == 0; ++i) {
    t.clock_ms += 1'000;
    std::this_thread::sleep_for(20ms);
  }
  t.join();
  EXPECT_EQ(t.stops, 1);
  EXPECT_EQ(t.refreshes, 1);
  EXPECT_EQ(t.context.controls.outcome(), CountdownOutcome::AutoStopFired);
  EXPECT_FALSE(t.state->started_from_call->load());
  EXPECT_FALSE(countdown_notice());
  EXPECT_EQ(t.events(), (std::vector<std::string>{"call:ended", "call:end-countdown:fired"}));
}

TEST(CallEnd, ACountdownEndsWithoutAStopWhenTheCallGoesOn) {
  const std::string zoom = config::call_apps::call_app_display_name("zoom.us");
  struct Case {
    const char* name;
    std::function<void(Rig&)> meanwhile;
    CountdownOutcome outcome;
    std::string line;  // on standard error
  };
  const Case cases[] = {
      {"the user keeps recording",
       [](Rig& t) {
         desktop_recording::commands::CallEndNoticeServices services;
         services.countdown_cancelled_by_user = [&t] { t.context.controls.set_outcome(CountdownOutcome::UserCancelled); };
         desktop_recording::commands::cancel_call_end_countdown(*t.state, nullptr, services);
       },
       CountdownOutcome::UserCancelled, "auto-stop cancelled for " + zoom + " (UserCancelled)"},
      {"stopped by hand", [](Rig& t) { t.state->recording_active->store(false); }, CountdownOutcome::RecordingStopped,
       "auto-stop aborted \u2014 recording already stopped"},
      {"the microphone is taken again", [](Rig& t) { t.steps({holding()}); }, CountdownOutcome::None,
       "auto-stop cancelled for " + zoom + " (None)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    t.config.call_end_stop_countdown_secs = 5;
    t.end_call();
    ASSERT_TRUE(t.state->call_end_countdown_running->load());
    ::testing::internal::CaptureStderr();
    c.meanwhile(t);
    t.join();
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.stops, 0);
    EXPECT_EQ(t.context.controls.outcome(), c.outcome);
    EXPECT_NE(err.find("[call-detect] " + c.line), std::string::npos) << err;
    EXPECT_EQ(t.events(), (std::vector<std::string>{"call:ended", "call:end-countdown:cancelled"}));
    EXPECT_FALSE(countdown_notice());
    EXPECT_TRUE(t.state->started_from_call->load());
  }
}

TEST(CallEnd, NoSnapshotRestartsTheReleaseWindow) {
  Rig t;
  t.config.call_end_stop_countdown_secs = 0;
  t.steps({holding(), released(), std::nullopt, released()});
  EXPECT_EQ(t.stops, 0);
  t.steps({released()});
  EXPECT_EQ(t.stops, 1);
  t.context.observe_microphone = nullptr;  // no checker in this build: nothing happens
  t.steps({std::nullopt});
  EXPECT_EQ(t.stops, 1);
}

TEST(CallAudioQuiet, OnlyAFreshLiveReportCounts) {
  const auto now = base::timefmt::Clock::now();
  const auto at = [&](std::chrono::milliseconds ago) { return base::timefmt::rfc3339_local(now - ago); };
  const auto health = [](std::string updated, bool live, std::uint32_t level) {
    desktop_state::NativeCaptureHealth h;
    h.last_update = std::move(updated);
    h.call_audio_live = live;
    h.call_audio_level = level;
    return std::optional(h);
  };
  const struct {
    const char* name;
    std::optional<desktop_state::NativeCaptureHealth> health;
    std::optional<bool> quiet;
  } cases[] = {
      {"no record", std::nullopt, std::nullopt},
      {"unreadable time", health("soon", true, 1), std::nullopt},
      {"2.5 s old", health(at(2500ms), true, 1), std::nullopt},
      {"in the future", health(at(-1000ms), true, 1), std::nullopt},
      {"not live", health(at(100ms), false, 1), std::nullopt},
      {"level 3", health(at(100ms), true, 3), true},
      {"level 4", health(at(2000ms), true, 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(call_audio_quiet(c.health, now), c.quiet) << c.name;
}

}  // namespace call_end_test
}  // namespace orvane::desktop_call_prompts::call_detect
