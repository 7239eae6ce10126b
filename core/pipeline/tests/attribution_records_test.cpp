#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/pipeline/attribution_records.hpp"

namespace orvane::pipeline {
namespace {

SpeakerAttribution named(std::string label, std::string name, std::string source,
                         AttributionConfidence confidence = AttributionConfidence::Medium) {
  return {std::move(label), std::move(name), confidence, std::move(source)};
}

config::IdentityConfig dana() {
  config::IdentityConfig identity;
  identity.name = "Dana Reyes";
  identity.aliases = {"Dana"};
  return identity;
}

TEST(AttributionRecords, SelfAttributionDebugLeavesOutWhatIsAbsent) {
  EXPECT_EQ(to_json(SelfAttributionDebug{}).dump(), R"({"returned_some":false})");
  const auto applied = SelfAttributionDebug::applied(named("SPEAKER_0", "Dana", "deterministic"), "source-backed-stem",
                                                     "no-self-profile");
  EXPECT_EQ(to_json(applied).dump(),
            R"({"returned_some":true,"speaker_label":"SPEAKER_0","name":"Dana","confidence":"medium",)"
            R"("source":"deterministic","applied_via":"source-backed-stem","fallback_reason":"no-self-profile"})");
}

TEST(AttributionRecords, VoiceMatchDiagnosticKeysInOrder) {
  VoiceMatchDiagnostic d;
  d.speaker_label = "SPEAKER_1";
  d.model_id = "m";
  d.reason = "r";
  d.centroid_similarity = 0.5;
  d.threshold = 0.25;
  EXPECT_EQ(to_json(d).dump(),
            R"({"speaker_label":"SPEAKER_1","model_id":"m","accepted":false,"reason":"r","centroid_similarity":0.5,)"
            R"("threshold":0.25,"segment_evidence_count":0,"segment_matching_count":0,"segment_rejected_count":0,)"
            R"("segment_conflicting_identity_count":0,"segment_uncovered_count":0,"segment_embedding_seconds":0.0,)"
            R"("segment_speech_seconds":0.0})");
}

TEST(AttributionRecords, DecisionJson) {
  AttributionDecision decision;
  decision.capture_backend = "native-call";
  decision.speaker_map = {named("SPEAKER_0", "Dana", "deterministic")};
  decision.raw_diarization_num_speakers = 2;
  const auto json = decision_json("/notes/a.md", decision);
  EXPECT_EQ(json["output"], "/notes/a.md");
  EXPECT_EQ(json["speaker_map"][0]["confidence"], "medium");
  EXPECT_EQ(json["self_attribution"].dump(), R"({"returned_some":false})");
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"output", "capture_backend", "diarization_from_stems",
                                            "raw_diarization_num_speakers", "effective_transcript_speaker_labels",
                                            "self_attribution", "voice_matches", "speaker_map"}));
}

TEST(AttributionRecords, DuplicatesAreRefused) {
  const std::vector<SpeakerAttribution> accepted = {named("SPEAKER_0", "Lee Park", "llm")};
  const auto identity = dana();
  EXPECT_FALSE(attribution_is_admissible(named("SPEAKER_1", "lee park", "llm"), accepted, identity, "", {}, false));
  EXPECT_FALSE(attribution_is_admissible(named("SPEAKER_0", "Kim", "llm"), accepted, identity, "", {}, false));
  EXPECT_TRUE(attribution_is_admissible(named("SPEAKER_1", "Kim", "llm"), accepted, identity, "", {}, false));
  // Both the user, under two spellings of the user's name.
  const std::vector<SpeakerAttribution> user = {named("SPEAKER_0", "Dana", "enrollment")};
  EXPECT_FALSE(attribution_is_admissible(named("SPEAKER_2", "Dana Reyes", "llm"), user, identity, "", {}, false));
}

TEST(AttributionRecords, DeterministicUserOnlyOnSpeakerZero) {
  const auto identity = dana();
  EXPECT_FALSE(attribution_is_admissible(named("SPEAKER_1", "Dana", "deterministic"), {}, identity, "", {}, false));
  EXPECT_TRUE(attribution_is_admissible(named("SPEAKER_0", "Dana", "deterministic"), {}, identity, "", {}, false));
}

// Four listed people: a label speaking most of the generic words needs a matching
// self-introduction.
TEST(AttributionRecords, WordShareGate) {
  const std::vector<std::string> four = {"Dana Reyes", "Lee Park", "Kim Ode", "Ravi Shah"};
  const auto identity = dana();
  const auto transcript = [](int lee_words, bool intro) {
    std::string text = "[SPEAKER_0 0:00] opening words are not counted\n";
    text += "[SPEAKER_1 0:01] " + std::string(intro ? "Hi, I'm Lee. " : "") ;
    for (int i = 0; i < lee_words - (intro ? 3 : 0); ++i) text += "w ";
    text += "\n[SPEAKER_2 0:05] ";
    for (int i = 0; i < 100 - lee_words; ++i) text += "w ";
    return text + "\n";
  };
  const auto lee = named("SPEAKER_1", "Lee", "llm");
  EXPECT_FALSE(attribution_is_admissible(lee, {}, identity, transcript(60, false), four, true));
  EXPECT_TRUE(attribution_is_admissible(lee, {}, identity, transcript(50, false), four, true));
  EXPECT_TRUE(attribution_is_admissible(lee, {}, identity, transcript(60, true), four, true));
  // Three listed people never need the share.
  EXPECT_TRUE(attribution_is_admissible(lee, {}, identity, transcript(60, false),
                                        std::vector<std::string>(four.begin(), four.begin() + 3), true));
}

TEST(AttributionRecords, CountsAndWindows) {
  EXPECT_EQ(count_non_unknown_labels({"SPEAKER_1", "UNKNOWN", "unknown"}), 2u);
  const std::string transcript = "[SPEAKER_0 0:00] a\nno stamp\n[SPEAKER_1 0:03] b\n[0:20] c\n";
  using W = std::vector<std::pair<double, double>>;
  EXPECT_EQ(build_transcript_windows(transcript, 25), (W{{0, 3}, {3, 11}, {20, 25}}));
  EXPECT_EQ(build_transcript_windows(transcript, std::numeric_limits<double>::infinity()),
            (W{{0, 3}, {3, 11}, {20, 28}}));
  EXPECT_EQ(build_transcript_windows("[0:05] a\n[0:05] b\n", 4), W{});
}

TEST(AttributionRecords, SummaryAttributions) {
  const std::vector<SpeakerAttribution> all = {
      named("SPEAKER_0", "Dana", "deterministic"), named("SPEAKER_1", "Lee", "deterministic"),
      named("SPEAKER_2", "Kim", "manual", AttributionConfidence::Low),
      named("SPEAKER_3", "Ravi", "enrollment", AttributionConfidence::High), named("SPEAKER_4", "Ode", "llm")};
  const auto labels = [](const std::vector<SpeakerAttribution>& kept) {
    std::vector<std::string> out;
    for (const auto& a : kept) {
      EXPECT_EQ(a.confidence, AttributionConfidence::High);
      out.push_back(a.speaker_label);
    }
    return out;
  };
  EXPECT_EQ(labels(summary_attributions(all, true)), (std::vector<std::string>{"SPEAKER_0", "SPEAKER_2", "SPEAKER_3"}));
  EXPECT_EQ(labels(summary_attributions(all, false)), (std::vector<std::string>{"SPEAKER_2", "SPEAKER_3"}));
}

TEST(AttributionRecords, EnrollmentAttributionsNeedConsistentEvidence) {
  const std::vector<EnrollmentCandidate> candidates = {{"SPEAKER_1", "Lee", 1}, {"SPEAKER_0", "Dana", 0},
                                                       {"SPEAKER_2", "Kim", 7}};
  const auto out = enrollment_attributions(candidates, {false, true}, 0.65);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], named("SPEAKER_1", "Lee", "enrollment", AttributionConfidence::High));
}

}  // namespace
}  // namespace orvane::pipeline
