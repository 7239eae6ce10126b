#include <gtest/gtest.h>

#include <cmath>

#include "orvane/pipeline/voice_matching.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

speakers::voice::ActiveVoiceProfile profile(std::string slug, std::string name, std::vector<float> embedding) {
  const std::size_t dim = embedding.size();
  return {std::move(slug), "m", std::move(name), std::move(embedding), dim, 3};
}

const std::vector<speakers::voice::ActiveVoiceProfile> people = {profile("dana", "Dana", {1, 0, 0}),
                                                       profile("lee", "Lee", {0, 1, 0})};

speakers::diarize::SpeechEmbedding segment(std::vector<float> embedding, double embedded = 2, double speech = 1.5) {
  return {std::move(embedding), embedded, speech};
}

VoiceProfileMatches run(const Centroids& centroids, const SegmentEvidence& evidence, float threshold = 0.65f,
                        std::span<const speakers::voice::ActiveVoiceProfile> profiles = people) {
  config::IdentityConfig identity;
  identity.name = "Dana";
  return match_clusters(profiles, "m", threshold, identity, centroids, evidence);
}

TEST(VoiceMatching, Decisions) {
  struct Case {
    const char* what;
    SegmentEvidence evidence;
    float threshold;
    bool accepted;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"all segments agree", {{"SPEAKER_0", {segment({1, 0, 0}), segment({0.9f, 0.1f, 0})}}}, 0.65f, true,
       "centroid and every reliable segment supported one enrolled profile"},
      {"no segments", {}, 0.65f, false, "centroid had no reliable intra-cluster segment evidence"},
      {"embedding shorter than its speech",
       {{"SPEAKER_0", {segment({1, 0, 0}), segment({1, 0, 0}, 1.0, 1.5)}}},
       0.65f, false, "intra-cluster embedding evidence did not cover all represented speech"},
      {"a segment of another person",
       {{"SPEAKER_0", {segment({1, 0, 0}), segment({0, 1, 0})}}},
       0.65f, false, "intra-cluster segment evidence did not consistently support the centroid winner"},
      {"runner-up at the threshold", {{"SPEAKER_0", {segment({1, 0, 0})}}}, 0.0f, false,
       "multiple compatible profiles cleared the configured threshold"},
  };
  for (const Case& c : cases) {
    const auto out = run({{"SPEAKER_0", {1, 0, 0}}}, c.evidence, c.threshold);
    ASSERT_EQ(out.diagnostics.size(), 1u) << c.what;
    EXPECT_EQ(out.diagnostics[0].accepted, c.accepted) << c.what;
    EXPECT_EQ(out.diagnostics[0].reason, c.reason) << c.what;
    EXPECT_EQ(out.attributions.size(), c.accepted ? 1u : 0u) << c.what;
    EXPECT_TRUE(out.self_profile_enrolled);
  }
}

TEST(VoiceMatching, CountsAndSums) {
  const auto out = run({{"SPEAKER_0", {1, 0, 0}}},
                       {{"SPEAKER_0", {segment({1, 0, 0}), segment({0, 1, 0}), segment({1, 0, 0}, 0.5, 1),
                                       segment({NAN, 0, 0}), segment({0, 0, 1})}}});
  const auto& d = out.diagnostics[0];
  EXPECT_EQ(d.segment_evidence_count, 5u);
  EXPECT_EQ(d.segment_matching_count, 1u);
  EXPECT_EQ(d.segment_conflicting_identity_count, 1u);
  EXPECT_EQ(d.segment_rejected_count, 3u);  // uncovered, non-finite, below the threshold
  EXPECT_EQ(d.segment_uncovered_count, 1u);
  EXPECT_DOUBLE_EQ(d.segment_embedding_seconds, 8.5);
  EXPECT_DOUBLE_EQ(d.segment_speech_seconds, 7.0);
  EXPECT_EQ(d.winner_name, "Dana");
}

TEST(VoiceMatching, TwoClustersNeverShareAPerson) {
  const SegmentEvidence agree = {{"SPEAKER_0", {segment({1, 0, 0})}}, {"SPEAKER_1", {segment({1, 0, 0})}}};
  const auto different = run({{"SPEAKER_0", {1, 0, 0}}, {"SPEAKER_1", {1, 0.2f, 0}}}, agree);
  EXPECT_TRUE(different.attributions.empty());
  for (const auto& d : different.diagnostics)
    EXPECT_EQ(d.reason, "multiple speaker clusters claimed the same enrolled profile");
  const auto tied = run({{"SPEAKER_0", {1, 0, 0}}, {"SPEAKER_1", {1, 0, 0}}}, agree);
  EXPECT_TRUE(tied.attributions.empty());
  for (const auto& d : tied.diagnostics) EXPECT_EQ(d.reason, "two speaker clusters tied for the same enrolled profile");
}

TEST(VoiceMatching, NamedClusterAndSelfProfile) {
  const auto out = run({{"SPEAKER_1", {0, 1, 0}}, {"SPEAKER_0", {0, 0, 1}}}, {{"SPEAKER_1", {segment({0, 1, 0})}}});
  ASSERT_EQ(out.attributions.size(), 1u);
  EXPECT_EQ(out.attributions[0], (SpeakerAttribution{"SPEAKER_1", "Lee", AttributionConfidence::High, "enrollment"}));
  EXPECT_EQ(out.diagnostics[0].speaker_label, "SPEAKER_0");  // label order
  const std::vector<speakers::voice::ActiveVoiceProfile> others = {profile("lee", "Lee", {0, 1, 0})};
  EXPECT_FALSE(run({}, {}, 0.65f, others).self_profile_enrolled);
}

TEST(VoiceMatching, DisabledOrNoStoreGivesNothing) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  config::Config config;
  config.voice.enabled = false;
  const Centroids centroids = {{"SPEAKER_0", {1, 0, 0}}};
  EXPECT_TRUE(match_voice_profiles(config, centroids, {}).diagnostics.empty());
  config.voice.enabled = true;
  const auto empty_store = match_voice_profiles(config, centroids, {});
  EXPECT_TRUE(empty_store.diagnostics.empty());
  EXPECT_FALSE(empty_store.self_profile_enrolled);
}

}  // namespace
}  // namespace orvane::pipeline
