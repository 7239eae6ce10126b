// The safety guard on a hand-moved clock: disk intervals, the time limit, silence
// reminders, the auto-stop and its grace, call intent; and the extend sentinel.
#include "orvane/capture/safety_guard.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;
using Kind = SafetyAction::Kind;

struct GuardFixture {
  RecordingSafetyGuard::Clock::time_point t{std::chrono::hours(1000)};
  std::optional<std::uint64_t> free_mb = 100'000;
  int disk_checks = 0;
  RecordingSafetyGuard guard;

  explicit GuardFixture(config::RecordingConfig config = {})
      : guard(config, "/tmp/rec.wav", [this] { return t; },
              [this](const std::filesystem::path&) {
                ++disk_checks;
                return free_mb;
              }) {}

  void advance(std::chrono::seconds s) { t += s; }
  // Silent ticks every second until `seconds` have passed; the non-Continue actions.
  std::vector<std::pair<std::uint64_t, SafetyAction>> run(std::uint64_t seconds, std::uint32_t level = 0,
                                                          bool call = false) {
    std::vector<std::pair<std::uint64_t, SafetyAction>> actions;
    for (std::uint64_t i = 0; i < seconds; ++i) {
      auto a = guard.check(level, call);
      if (a.kind != Kind::Continue) actions.emplace_back(i, a);
      advance(1s);
    }
    return actions;
  }
};

config::RecordingConfig no_limits() {
  config::RecordingConfig c;
  c.min_disk_space_mb = 0;
  c.max_duration_secs = 0;
  c.silence_reminder_secs = 0;
  c.silence_auto_stop_secs = 0;
  return c;
}

TEST(SafetyGuard, EveryCheckOffAlwaysContinues) {
  GuardFixture f(no_limits());
  EXPECT_TRUE(f.run(4000).empty());
  EXPECT_EQ(f.disk_checks, 0);
}

TEST(SafetyGuard, DiskChecksEverySixtySecondsThenEveryTwoWhenLow) {
  auto c = no_limits();
  c.min_disk_space_mb = 100;
  GuardFixture f(c);
  f.free_mb = 400;
  f.run(60);
  EXPECT_EQ(f.disk_checks, 0);
  f.run(1);
  EXPECT_EQ(f.disk_checks, 1);
  f.run(4);
  EXPECT_EQ(f.disk_checks, 3);
  f.free_mb = 50;
  auto actions = f.run(2);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].second, (SafetyAction{Kind::AutoStop,
                                             "Disk space critically low (50MB remaining). Recording auto-stopped to "
                                             "prevent data loss.",
                                             AutoStopReason::DiskSpaceLow}));
}

TEST(SafetyGuard, TimeLimitWarningAndStop) {
  struct Case {
    std::uint64_t max;
    std::uint64_t warn_at;
    std::string warning;
    std::string stop;
  };
  const Case cases[] = {
      {100, 90, "Recording will auto-stop in 1 minutes (time limit).",
       "Recording reached the 0-hour time limit. Auto-stopped and processing."},
      {5400, 4860, "Recording will auto-stop in 9 minutes (time limit).",
       "Recording reached the 1-hour time limit. Auto-stopped and processing."},
      {28800, 25920, "Recording will auto-stop in 48 minutes (time limit).",
       "Recording reached the 8-hour time limit. Auto-stopped and processing."},
  };
  for (const auto& c : cases) {
    auto config = no_limits();
    config.max_duration_secs = c.max;
    GuardFixture f(config);
    f.advance(std::chrono::seconds(c.warn_at - 1));
    EXPECT_EQ(f.guard.check(0, false).kind, Kind::Continue);
    f.advance(1s);
    EXPECT_EQ(f.guard.check(50, false), (SafetyAction{Kind::Warning, c.warning, std::nullopt})) << c.max;
    EXPECT_EQ(f.guard.check(50, false).kind, Kind::Continue);
    f.guard.reset_silence();  // an extend request never postpones the limit
    f.advance(std::chrono::seconds(c.max - c.warn_at));
    EXPECT_EQ(f.guard.check(50, false), (SafetyAction{Kind::AutoStop, c.stop, AutoStopReason::TimeCapReached}));
  }
}

TEST(SafetyGuard, DefaultSilenceScheduleRemindsWarnsAndStops) {
  auto c = no_limits();
  c.silence_reminder_secs = 300;
  c.silence_auto_stop_secs = 1800;
  GuardFixture f(c);
  auto actions = f.run(1861);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0], (std::pair<std::uint64_t, SafetyAction>{
                            300, {Kind::Notice, "No audio detected for 5 minutes. Still recording.", std::nullopt}}));
  EXPECT_EQ(actions[1].first, 900u);
  EXPECT_EQ(actions[2], (std::pair<std::uint64_t, SafetyAction>{
                            1800,
                            {Kind::Warning, "No audio for 30 minutes. Auto-stopping in 1 minute unless audio resumes.",
                             std::nullopt}}));
  EXPECT_EQ(actions[3], (std::pair<std::uint64_t, SafetyAction>{
                            1860,
                            {Kind::AutoStop, "No audio for 31 minutes. Recording auto-stopped and processing.",
                             AutoStopReason::Silence}}));
}

TEST(SafetyGuard, ShortRemindersUseSecondsAndTheThresholdLevelIsSilence) {
  auto c = no_limits();
  c.silence_reminder_secs = 30;
  c.silence_threshold = 3;
  GuardFixture f(c);
  auto actions = f.run(200, 3);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].second.message, "No audio detected for 30 seconds. Still recording.");
  EXPECT_EQ(actions[1].second.message, "No audio detected for 90 seconds. Still recording.");
  EXPECT_EQ(actions[2].second.message, "No audio detected for 3 minutes. Still recording.");
}

TEST(SafetyGuard, SoundOrAnExtendRestartsTheSilence) {
  auto c = no_limits();
  c.silence_reminder_secs = 10;
  GuardFixture f(c);
  EXPECT_EQ(f.run(11).size(), 1u);
  f.run(1, 50);
  EXPECT_EQ(f.run(11).front().second.message, "No audio detected for 10 seconds. Still recording.");
  f.guard.reset_silence();
  EXPECT_EQ(f.run(11).front().first, 10u);
}

TEST(SafetyGuard, CallIntentHoldsDuringACallAndDoublesTheLimitWithout) {
  auto c = no_limits();
  c.silence_reminder_secs = 300;
  c.silence_auto_stop_secs = 100;
  GuardFixture held(c);
  held.guard.mode = GuardMode::CallIntent;
  EXPECT_TRUE(held.run(1000, 0, true).empty());

  GuardFixture alone(c);
  alone.guard.mode = GuardMode::CallIntent;
  auto actions = alone.run(261);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].first, 200u);
  EXPECT_EQ(actions[0].second.kind, Kind::Warning);
  EXPECT_EQ(actions[1].first, 260u);
  EXPECT_EQ(actions[1].second.kind, Kind::AutoStop);
}

TEST(ExtendSentinel, AnyContentCountsOnceAndDisappears) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  EXPECT_FALSE(check_and_clear_extend_sentinel());
  ASSERT_TRUE(write_extend_sentinel());
  EXPECT_EQ(test_support::read_text(home / "extend.sentinel"), "extend");
  EXPECT_TRUE(check_and_clear_extend_sentinel());
  EXPECT_FALSE(check_and_clear_extend_sentinel());
  test_support::write_text(home / "extend.sentinel", "");
  EXPECT_TRUE(check_and_clear_extend_sentinel());
  EXPECT_FALSE(std::filesystem::exists(home / "extend.sentinel"));
}

TEST(DiskSpace, MeasuresTheFolderOrTheParentOfAFile) {
  test_support::TempDir dir;
  EXPECT_TRUE(available_disk_space_mb(dir.path()).has_value());
  EXPECT_EQ(available_disk_space_mb(dir / "not-yet.wav"), available_disk_space_mb(dir.path()));
  EXPECT_FALSE(available_disk_space_mb("/no/such/folder/x.wav").has_value());
}

}  // namespace
}  // namespace orvane::capture
