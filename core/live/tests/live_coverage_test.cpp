// Keeping the running coverage manifest beside a recording, and span merging.
#include "orvane/live/coverage.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"

namespace orvane::live::live_transcript {
namespace {

TEST(LiveCoverageArchive, KeptBesideTheRecordingOrDiscardedAfterDrops) {
  testing::TempDir home;
  testing::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  const auto recording = home / "m/call.wav";
  std::filesystem::create_directories(home / "m");
  testing::write_text(running_manifest_path(), "{\"version\":1}");
  testing::write_text(kept_manifest_path(recording), "stale");
  archive_coverage_for_recording(recording, 0);
  EXPECT_EQ(testing::read_text(home / "m/call.live.json"), "{\"version\":1}");
  EXPECT_FALSE(std::filesystem::exists(running_manifest_path()));

  testing::write_text(running_manifest_path(), "{\"version\":1}");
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

}  // namespace
}  // namespace orvane::live::live_transcript
