#include "orvane/speakers/active_speaker_attribution.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::speakers::active_speaker {
namespace {

using diarize::SpeakerSegment;

ActiveSpeakerEvent seen(std::uint64_t start, std::uint64_t end, std::string name, std::optional<std::string> app = {}) {
  return {start, end, std::move(name), SignalKind::ActiveTile, std::move(app)};
}

TEST(UiAttribution, RangeHelpers) {
  EXPECT_EQ(merge_ranges({{5, 6}, {0, 2}, {2, 3}, {4, 4}}), (std::vector<MsRange>{{0, 3}, {5, 6}}));
  const std::vector<MsRange> a = {{0, 10}, {20, 30}};
  const std::vector<MsRange> b = {{2, 4}, {8, 22}};
  EXPECT_EQ(subtract_ranges(a, b), (std::vector<MsRange>{{0, 2}, {4, 8}, {22, 30}}));
  EXPECT_EQ(intersect_ranges(a, b), (std::vector<MsRange>{{2, 4}, {8, 10}, {20, 22}}));
  // Overlapped speech is solo for neither label.
  const std::vector<SpeakerSegment> segs = {{"A", 0, 5}, {"B", 4, 8}};
  const auto solo = solo_speech_by_label(segs);
  EXPECT_EQ(solo.at("A"), (std::vector<MsRange>{{0, 4000}}));
  EXPECT_EQ(solo.at("B"), (std::vector<MsRange>{{5000, 8000}}));
}

TEST(UiAttribution, ShareMarginAndSoloThresholds) {
  struct Case {
    double solo_s;
    std::uint64_t winner_ms, runner_ms;
    bool accepted;
  };
  const Case cases[] = {
      {5.999, 5999, 0, false}, {6.0, 6000, 0, true},      {10, 6500, 0, true},
      {10, 6400, 0, false},    {10, 8000, 5600, false},    {10, 8000, 5500, true},
  };
  for (const Case& c : cases) {
    const std::vector<SpeakerSegment> segs = {{"SPEAKER_1", 0, c.solo_s}};
    std::vector<ActiveSpeakerEvent> events = {seen(0, c.winner_ms, "Zod Ruiz", "Zoom")};
    if (c.runner_ms > 0) events.push_back(seen(0, c.runner_ms, "Ana"));
    const auto m = attribute_labels(segs, events, {});
    EXPECT_EQ(m.size(), c.accepted ? 1u : 0u) << c.solo_s << " " << c.winner_ms << " " << c.runner_ms;
    if (c.accepted) {
      EXPECT_EQ(m[0].app, "Zoom");
    }
  }
}

TEST(UiAttribution, OnePersonPerLabelAndSpellings) {
  const std::vector<SpeakerSegment> segs = {{"SPEAKER_1", 0, 10}, {"SPEAKER_2", 20, 30}, {"SPEAKER_3", 40, 50}};
  const std::vector<ActiveSpeakerEvent> events = {seen(0, 10000, "Zod Ruiz"), seen(20000, 30000, "zod ruiz (host)"),
                                                  seen(40000, 50000, "Ana")};
  const auto m = attribute_labels(segs, events, {});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].label, "SPEAKER_3");
  // Equal overlaps: the margin rule rejects the label.
  const std::vector<ActiveSpeakerEvent> tie = {seen(0, 10000, "Bo"), seen(0, 10000, "Ana")};
  EXPECT_TRUE(attribute_labels(std::vector<SpeakerSegment>{{"SPEAKER_1", 0, 10}}, tie, {}).empty());
}

TEST(UiAttribution, TurnCounts) {
  // Turns: 499 ms (counts in neither), 500 ms with 250 ms covered (both), then a long one.
  const std::vector<SpeakerSegment> segs = {{"S", 0, 0.499}, {"S", 1, 1.5}, {"S", 2, 12}};
  const std::vector<ActiveSpeakerEvent> events = {seen(1000, 1250, "Ana"), seen(2000, 12000, "Ana")};
  const auto m = attribute_labels(segs, events, {});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].total_turns, 2u);
  EXPECT_EQ(m[0].matched_turns, 2u);
}

TEST(UiAttribution, NoSidecarNoMatches) {
  orvane::test_support::TempDir dir;
  const std::vector<SpeakerSegment> segs = {{"S", 0, 10}};
  EXPECT_TRUE(ui_matches_for_audio(dir / "call.wav", segs).empty());
  ASSERT_TRUE(append_events(dir / "call.active-speakers.jsonl", {seen(0, 10000, "Ana")}));
  EXPECT_EQ(ui_matches_for_audio(dir / "call.system.wav", segs).size(), 1u);
}

}  // namespace
}  // namespace orvane::speakers::active_speaker
