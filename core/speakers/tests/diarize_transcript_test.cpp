#include "orvane/speakers/diarize_transcript.hpp"

#include <gtest/gtest.h>

namespace orvane::speakers::diarize {
namespace {

DiarizationResult segments(std::vector<SpeakerSegment> s, bool stem_attributed = false) {
  DiarizationResult r;
  r.segments = std::move(s);
  r.stem_attributed = stem_attributed;
  return r;
}

TEST(ApplySpeakers, OverlapIsUnknownAndNotFilled) {
  const auto r = segments({{"SPEAKER_0", 0, 5}, {"SPEAKER_1", 4, 8}});
  EXPECT_EQ(apply_speakers("[00:01] a\n[00:04] b\n[00:06] c\n", r),
            "[SPEAKER_0 00:01] a\n[UNKNOWN 00:04] b\n[SPEAKER_1 00:06] c\n");
}

TEST(ApplySpeakers, BackwardAndForwardTolerances) {
  const auto r = segments({{"SPEAKER_0", 0, 1}, {"SPEAKER_1", 6, 8}});
  // 8 s only through the backward rule; 9 s is too far; the first line keeps its own label.
  EXPECT_EQ(apply_speakers("[00:00] a\n[00:08] b\n[00:09] c\n", r),
            "[SPEAKER_0 00:00] a\n[SPEAKER_1 00:08] b\n[UNKNOWN 00:09] c\n");

  const auto ahead = [](bool stem) {
    return apply_speakers("[00:00] x\n[00:03] y\n", segments({{"A", 0, 0.5}, {"B", 4.9, 6}}, stem));
  };
  EXPECT_EQ(ahead(true), "[A 00:00] x\n[B 00:03] y\n");
  EXPECT_EQ(ahead(false), "[A 00:00] x\n[UNKNOWN 00:03] y\n");
}

TEST(ApplySpeakers, FirstLineAndDominantFill) {
  // The first line finds nothing and takes the next known label.
  EXPECT_EQ(apply_speakers("[00:00] a\n[00:10] b\n", segments({{"B", 9, 12}})), "[B 00:00] a\n[B 00:10] b\n");
  // Nothing matches at all: the dominant speaker (≥ 60 %) fills every line.
  const auto r = segments({{"A", 100, 170}, {"B", 200, 230}});
  EXPECT_EQ(apply_speakers("[00:01] a\n[00:02] b\n", r), "[A 00:01] a\n[A 00:02] b\n");
  // No segments: no dominant speaker, every line unknown.
  EXPECT_EQ(apply_speakers("[00:01] a\n[00:02] b\n", segments({})), "[UNKNOWN 00:01] a\n[UNKNOWN 00:02] b\n");
}

TEST(ApplySpeakers, LineGrammar) {
  const auto r = segments({{"A", 0, 4000}});
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"[SPEAKER_0 00:01] hi\n", "[SPEAKER_0 00:01] hi\n"},  // already labelled: untimed
      {"[1:02:03.5]   hi  ", "[A 1:02:03.5] hi\n"},          // three parts, trimmed, line end added
      {"[12] hi\r\n", "[12] hi\n"},                           // one part: untimed
      {"plain\r\nnext", "plain\nnext\n"},
      {"[00:01] a\n\n", "[A 00:01] a\n\n"},
      {"[00:0x] a\n", "[00:0x] a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_speakers(c.in, r), c.out) << c.in;
}

TEST(ApplySpeakers, IgnoresUnusableSegments) {
  const auto r = segments({{"A", -1, 3}, {"B", 2, 2}, {"C", std::nan(""), 3}, {"D", 1, 3}});
  EXPECT_EQ(apply_speakers("[00:02] x\n", r), "[D 00:02] x\n");
}

SpeakerAttribution attribution(std::string label, std::string name, Confidence c) {
  return SpeakerAttribution{std::move(label), std::move(name), c, "llm"};
}

TEST(ApplyConfirmedNames, HighConfidenceOnly) {
  const std::vector<SpeakerAttribution> a = {attribution("SPEAKER_0", "Ada", Confidence::High),
                                             attribution("SPEAKER_1", "Bo", Confidence::Medium)};
  EXPECT_EQ(apply_confirmed_names("[SPEAKER_0 00:01] hi\r\n[SPEAKER_1 00:02] yo\n[SPEAKER_0 00:03] [laughter]", a),
            "[Ada 00:01] hi\n[SPEAKER_1 00:02] yo\n[SPEAKER_0 00:03] [laughter]\n");
  const std::vector<SpeakerAttribution> none = {attribution("SPEAKER_1", "Bo", Confidence::Low)};
  EXPECT_EQ(apply_confirmed_names("[SPEAKER_1 00:02] yo\r\nlast", none), "[SPEAKER_1 00:02] yo\r\nlast");
}

TEST(ApplyConfirmedNames, LaterAttributionWins) {
  const std::vector<SpeakerAttribution> a = {attribution("S", "Ada", Confidence::High),
                                             attribution("S", "Bea", Confidence::High)};
  EXPECT_EQ(speaker_name_map(a).at("S"), "Bea");
}

// A name from a call window or a model must not break "[name time]" for later readers.
TEST(ApplyConfirmedNames, NamesCannotBreakTheLine) {
  const std::vector<SpeakerAttribution> a = {attribution("SPEAKER_0", "Ada]\r\n[x", Confidence::High)};
  EXPECT_EQ(apply_confirmed_names("[SPEAKER_0 00:01] hi\n", a), "[Ada    x 00:01] hi\n");
}

TEST(DiarizeRecords, Texts) {
  EXPECT_EQ(DiarizationUnavailable{DiarizationUnavailable::DeadlineExceeded{}}.detail(),
            "diarization exceeded its 900s deadline");
  EXPECT_EQ(DiarizationUnavailable{DiarizationUnavailable::EngineFailed{"boom"}}.detail(),
            "the diarization engine failed: boom");
  EXPECT_EQ(debug_form(FailureKind{FailureKind::BackendUnavailable, {}}), "BackendUnavailable");
  EXPECT_EQ(debug_form(FailureKind::other("E42")), "Other { code: \"E42\" }");
  EXPECT_EQ(debug_form(ObservedSignal{3, 0.5f, 0.25f}),
            "ObservedSignal { frames_captured: 3, max_rms: 0.5, avg_rms: 0.25 }");
  EXPECT_EQ(AttributionSource::from_text("crowd-sourced").text(), "crowd-sourced");
  EXPECT_EQ(AttributionSource::from_text("ui-active-speaker").name, AttributionSource::UiActiveSpeaker);
  const auto seg = json::read<SpeakerSegment>(R"(["SPEAKER_0", 1.0, 2.5])");
  ASSERT_TRUE(seg.has_value());
  EXPECT_EQ(*seg, (SpeakerSegment{"SPEAKER_0", 1.0, 2.5}));
}

}  // namespace
}  // namespace orvane::speakers::diarize
