// The input loop's progress record and its reporter's log lines.
#include "orvane/live/input_progress.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/base/logging.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/program_end.hpp"

namespace orvane::live::live_input_progress {
namespace {

using namespace std::chrono_literals;

std::vector<nlohmann::json> progress_lines() {
  std::vector<nlohmann::json> out;
  std::error_code ec;
  if (!std::filesystem::exists(base::logging::log_path(), ec)) return out;
  std::istringstream in(test_support::read_text(base::logging::log_path()));
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("step", "") == "live_input_progress") out.push_back(std::move(j));
  }
  return out;
}

std::vector<nlohmann::json> wait_for_lines(std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    auto lines = progress_lines();
    if (lines.size() >= count) return lines;
    std::this_thread::sleep_for(10ms);
  }
  return progress_lines();
}

TEST(LiveInputProgress, FreshSnapshotListsEveryKeyAtZero) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  auto first = InputProgress::start("stem-feeder");
  auto second = InputProgress::start("stem-feeder");
  EXPECT_EQ(second.id(), first.id() + 1);

  const auto snap = first.snapshot();
  EXPECT_EQ(snap["stage"], "idle");
  EXPECT_EQ(snap["stage_age_us"], snap["elapsed_us"]);
  EXPECT_EQ(snap["last_progress_age_us"], snap["elapsed_us"]);
  EXPECT_EQ(snap["counters"].size(), counter_count);
  EXPECT_EQ(snap["wall_timing"].size(), stage_count);
  for (const auto& [name, timing] : snap["wall_timing"].items()) {
    EXPECT_EQ(timing, (nlohmann::json{{"count", 0}, {"max_us", 0}, {"total_us", 0}})) << name;
  }
  EXPECT_EQ(snap["counters"]["sends_completed"], 0);
  EXPECT_TRUE(snap["wall_timing"].contains("vad_init"));
}

TEST(LiveInputProgress, CountersStagesAndTheirTimings) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  auto progress = InputProgress::start("stem-feeder");
  progress.add(InputCounter::VoiceSamplesRead, 100);
  progress.add(InputCounter::VoiceSamplesRead, 60);
  progress.set(InputCounter::VoicePendingSamples, 7);
  progress.set(InputCounter::VoicePendingSamples, 3);
  {
    auto guard = progress.enter_stage(InputStage::VoicePoll);
    EXPECT_EQ(progress.snapshot()["stage"], "voice_poll");
  }
  // A visit too short to measure still counts.
  { auto guard = progress.enter_stage(InputStage::VoicePoll); }
  EXPECT_EQ(progress.in_stage(InputStage::Mix, [] {
    std::this_thread::sleep_for(2ms);
    return 42;
  }), 42);
  std::this_thread::sleep_for(2ms);
  progress.note_progress();

  const auto snap = progress.snapshot();
  EXPECT_EQ(snap["stage"], "idle");
  EXPECT_EQ(snap["counters"]["voice_samples_read"], 160);
  EXPECT_EQ(snap["counters"]["voice_pending_samples"], 3);
  EXPECT_EQ(snap["wall_timing"]["voice_poll"]["count"], 2);
  EXPECT_EQ(snap["wall_timing"]["mix"]["count"], 1);
  EXPECT_GE(snap["wall_timing"]["mix"]["max_us"].get<std::uint64_t>(), 2000u);
  EXPECT_EQ(snap["wall_timing"]["mix"]["max_us"], snap["wall_timing"]["mix"]["total_us"]);
  EXPECT_LT(snap["last_progress_age_us"].get<std::uint64_t>(), snap["elapsed_us"].get<std::uint64_t>());
}

TEST(LiveInputProgress, ShortLoopLeavesExactlyOneEndedLine) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  {
    auto progress = InputProgress::start("sidecar-consumer");
    progress.add(InputCounter::SamplesReceived, 320);
  }
  // The end of its owner waits for the reporter: the line is there, and nothing runs on.
  EXPECT_EQ(test_support::threads_named("live-input-prog"), 0u);
  const auto lines = progress_lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& extra = lines[0]["extra"];
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["file"], "");
  EXPECT_EQ(lines[0]["message"], "optional live input progress; wall time includes scheduling pauses");
  EXPECT_EQ(extra["component"], "sidecar-consumer");
  EXPECT_EQ(extra["pid"], ::getpid());
  EXPECT_EQ(extra["ended"], true);
  // The reporter holds its own reference: the last values outlive the handle.
  EXPECT_EQ(extra["progress"]["counters"]["samples_received"], 320);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(progress_lines().size(), 1u);
}

TEST(LiveInputProgress, PeriodicLinesThenTheEndedOne) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  {
    auto progress = InputProgress::start("stem-feeder", 20ms);
    ASSERT_GE(wait_for_lines(2).size(), 2u);
  }
  auto lines = wait_for_lines(3);
  for (int i = 0; i < 50 && lines.back()["extra"]["ended"] != true; ++i) {
    std::this_thread::sleep_for(10ms);
    lines = progress_lines();
  }
  EXPECT_EQ(lines.front()["extra"]["ended"], false);
  EXPECT_EQ(lines.back()["extra"]["ended"], true);
}

TEST(LiveInputProgress, UnwritableLogLeavesTheLoopRunning) {
  test_support::TempDir home;
  test_support::write_text(home / "file", "x");
  test_support::ScopedEnv data("ORVANE_DATA_DIR", (home / "file/data").string());
  {
    auto progress = InputProgress::start("stem-feeder", 5ms);
    progress.add(InputCounter::PollErrors, 1);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(progress.snapshot()["counters"]["poll_errors"], 1);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(std::filesystem::exists(home / "file/data"));
}

}  // namespace
}  // namespace orvane::live::live_input_progress
