// Keeping the running coverage manifest beside a recording, and span merging.
#include "orvane/live/coverage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "orvane/live/status.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::live::live_transcript {
namespace {

TEST(LiveCoverageArchive, KeptBesideTheRecordingOrDiscardedAfterDrops) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  const auto recording = home / "m/call.wav";
  std::filesystem::create_directories(home / "m");
  test_support::write_text(running_manifest_path(), "{\"version\":1}");
  test_support::write_text(kept_manifest_path(recording), "stale");
  archive_coverage_for_recording(recording, 0);
  EXPECT_EQ(test_support::read_text(home / "m/call.live.json"), "{\"version\":1}");
  EXPECT_FALSE(std::filesystem::exists(running_manifest_path()));

  test_support::write_text(running_manifest_path(), "{\"version\":1}");
  archive_coverage_for_recording(recording, 3);
  EXPECT_FALSE(std::filesystem::exists(home / "m/call.live.json"));
  EXPECT_FALSE(std::filesystem::exists(running_manifest_path()));
  const auto before = SIDECAR_EPOCH().load();
  SIDECAR_EPOCH().fetch_add(1);
  EXPECT_EQ(SIDECAR_EPOCH().load(), before + 1);
}

TEST(LiveCoverageSpans, MergedWithinTheTolerance) {
  EXPECT_EQ(merge_spans({{500, 900}, {0, 100}, {150, 300}, {700, 700}}, 50),
            (std::vector<CoverageSpan>{{0, 300}, {500, 900}}));
  EXPECT_EQ(merge_spans({{0, 100}, {100, 200}}, UINT64_MAX), (std::vector<CoverageSpan>{{0, 200}}));
}

// A temporary data directory and a hand-set monotonic clock.
struct RecorderHome {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.path().string()};
  std::shared_ptr<std::chrono::steady_clock::time_point> clock =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                              std::chrono::hours(1));

  CoverageRecorderSeams seams() {
    return {.now = [c = clock] { return *c; }, .before_rename = {}};
  }
  void advance(std::chrono::milliseconds by) { *clock += by; }
  bool written() const { return std::filesystem::exists(running_manifest_path()); }
  LiveCoverage manifest() const {
    auto read = parse_coverage(test_support::read_text(running_manifest_path()));
    EXPECT_TRUE(read.has_value());
    return read ? *read : LiveCoverage{};
  }
};

TEST(LiveCoverageRecorder, ManifestSortsUtterancesKeepsMissingOrderAndLanguage) {
  RecorderHome h;
  CoverageRecorder recorder(h.seams());
  auto worker = recorder;  // a clone shares the state
  worker.record_utterance("Second thing.", 4000, 6000);
  worker.record_missing(9000, 9500);
  worker.record_utterance("First thing.", 1000, 3000);
  worker.record_missing(2000, 2500);
  worker.record_utterance("[music]", 7000, 8000);
  worker.set_language("en");
  recorder.checkpoint(12000);
  recorder.checkpoint(9000);
  EXPECT_EQ(recorder.fed_ms(), 12000u);
  recorder.write_manifest(recorder.fed_ms(), true);

  const auto m = h.manifest();
  EXPECT_EQ(m.fed_ms, 12000u);
  EXPECT_TRUE(m.complete);
  EXPECT_EQ(m.language, "en");
  ASSERT_EQ(m.utterances.size(), 2u);
  EXPECT_EQ(m.utterances[0].start_ms, 1000u);
  EXPECT_EQ(m.utterances[1].start_ms, 4000u);
  EXPECT_EQ(m.missing, (std::vector<CoverageSpan>{{9000, 9500}, {2000, 2500}}));
  EXPECT_EQ(test_support::read_text(running_manifest_path()).substr(0, 12), "{\"version\":1");
}

TEST(LiveCoverageRecorder, CheckpointsAtMostEveryFiveSeconds) {
  RecorderHome h;
  CoverageRecorder recorder(h.seams());
  h.advance(std::chrono::milliseconds(4900));
  recorder.checkpoint(4900);
  EXPECT_FALSE(h.written());
  h.advance(std::chrono::milliseconds(100));
  recorder.checkpoint(5000);
  ASSERT_TRUE(h.written());
  EXPECT_FALSE(h.manifest().complete);
  EXPECT_EQ(h.manifest().fed_ms, 5000u);

  h.advance(std::chrono::milliseconds(4999));
  recorder.checkpoint(9999);
  EXPECT_EQ(h.manifest().fed_ms, 5000u);
  h.advance(std::chrono::milliseconds(1));
  recorder.checkpoint(10000);
  EXPECT_EQ(h.manifest().fed_ms, 10000u);

  // A clock that went backwards writes nothing.
  h.advance(std::chrono::milliseconds(-60000));
  recorder.checkpoint(20000);
  EXPECT_EQ(h.manifest().fed_ms, 10000u);
}

TEST(LiveCoverageRecorder, StaleRecorderWritesNothing) {
  RecorderHome h;
  CoverageRecorder old_run(h.seams());
  CoverageRecorder new_run(h.seams());
  old_run.write_manifest(1000, true);
  EXPECT_FALSE(h.written());
  new_run.write_manifest(2000, true);
  EXPECT_EQ(h.manifest().fed_ms, 2000u);
  old_run.write_manifest(3000, true);
  EXPECT_EQ(h.manifest().fed_ms, 2000u);

  // The stem-tail stop path: the epoch moves on and the last checkpoint is kept.
  const auto recording = h.home / "call.wav";
  advance_sidecar_epoch();
  archive_coverage_for_recording(recording, 0);
  new_run.write_manifest(4000, true);
  EXPECT_FALSE(h.written());
  auto kept = read_coverage_for(recording);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->fed_ms, 2000u);
}

TEST(LiveCoverageRecorder, LateWriterRacingTheEpochBumpNeverLandsOverTheNewRun) {
  RecorderHome h;
  std::promise<void> inside;
  auto seams = h.seams();
  seams.before_rename = [&inside]() -> std::expected<void, IoError> {
    inside.set_value();
    // Give the bumping thread time to reach the lock; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
  };
  CoverageRecorder late(seams);
  late.record_utterance("Words of the old meeting.", 0, 1000);
  std::thread late_writer([&] { late.write_manifest(1000, true); });
  inside.get_future().wait();

  std::thread next_run([&] {
    CoverageRecorder fresh(h.seams());
    fresh.record_utterance("Words of the new meeting.", 0, 2000);
    fresh.write_manifest(2000, false);
    late.write_manifest(3000, true);  // refused: its generation is over
  });
  late_writer.join();
  next_run.join();

  const auto m = h.manifest();
  EXPECT_EQ(m.fed_ms, 2000u);
  ASSERT_EQ(m.utterances.size(), 1u);
  EXPECT_EQ(m.utterances[0].text, "Words of the new meeting.");
}

}  // namespace
}  // namespace orvane::live::live_transcript
