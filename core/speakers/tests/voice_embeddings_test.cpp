#include <gtest/gtest.h>

#include "orvane/speakers/voice_embeddings.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::voice {
namespace {

TEST(SpeakerSegmentRecord, ScriptOutputCases) {
  auto segments = parse_speaker_segments(R"([{"speaker":"SPEAKER_00","start":0,"end":2.5},)"
                                         R"({"speaker":"SPEAKER_01","start":3,"end":1,"score":0.4}])");
  ASSERT_TRUE(segments) << segments.error().text();
  // Integers read as seconds; an end before the start is the script's business, not ours.
  EXPECT_EQ(*segments, (std::vector<SpeakerSegment>{{"SPEAKER_00", 0.0, 2.5}, {"SPEAKER_01", 3.0, 1.0}}));
  const std::pair<std::string, std::string> failures[] = {
      {R"([{"speaker":"A","start":"0","end":1}])", R"(invalid type: string "0", expected f64)"},
      {R"([{"speaker":"A","end":1}])", "missing field `start`"},
      {R"({"speaker":"A","start":0,"end":1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, want] : failures) {
    auto r = parse_speaker_segments(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, want) << text;
  }
}

TEST(MeetingSpeakerEmbeddingRecord, ShortFormsTakeDefaults) {
  const MeetingSpeakerEmbedding want{{0.5f, -1.0f}, 0.0, 0};
  const std::string cases[] = {R"({"embedding":[0.5,-1]})", R"([[0.5,-1]])"};
  for (const auto& text : cases) {
    auto e = json::read<MeetingSpeakerEmbedding>(text);
    ASSERT_TRUE(e) << text << ": " << e.error().text();
    EXPECT_EQ(*e, want) << text;
  }
  auto two = json::read<MeetingSpeakerEmbedding>(R"([[1],12.5])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->speech_seconds, 12.5);
  auto none = json::read<MeetingSpeakerEmbedding>("[]");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "invalid length 0, expected struct MeetingSpeakerEmbedding with 3 elements");
}

TEST(MeetingEmbeddingsEnvelope, CurrentAndOlderLayouts) {
  struct Case {
    std::string bytes;
    std::optional<MeetingEmbeddingsEnvelope> want;
  };
  const Case cases[] = {
      {R"({"schema_version":2,"embedding_model_id":"wespeaker","embedding_dimension":2,"normalization":"l2",)"
       R"("speakers":{"B":{"embedding":[1,2]},"A":{"embedding":[0,0]},"B":{"embedding":[3,4],"segment_count":5}}})",
       MeetingEmbeddingsEnvelope{2, "wespeaker", 2, "l2", {{"A", {{0, 0}}}, {"B", {{3, 4}, 0.0, 5}}}}},
      {R"({"SPEAKER_01":[0.25,1],"SPEAKER_00":[1,0.5]})",
       MeetingEmbeddingsEnvelope{1, "unknown", 2, "none", {{"SPEAKER_00", {{1, 0.5}}}, {"SPEAKER_01", {{0.25, 1}}}}}},
      {"{}", MeetingEmbeddingsEnvelope{1, "unknown", 0, "none", {}}},
      // Lengths that differ: the first label in order sets the dimension.
      {R"({"B":[1,2,3],"A":[1]})",
       MeetingEmbeddingsEnvelope{1, "unknown", 1, "none", {{"A", {{1}}}, {"B", {{1, 2, 3}}}}}},
      {R"({"A":[1,"x"]})", std::nullopt},
      {R"({"schema_version":1,"embedding_model_id":"m","embedding_dimension":-1,"normalization":"l2","speakers":{}})",
       std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meeting_embedding_envelope(c.bytes), c.want) << c.bytes;
}

TEST(MeetingEmbeddingsEnvelope, MissingFileHasNoEmbeddings) {
  test_support::TempDir dir;
  EXPECT_FALSE(load_meeting_embedding_envelope(dir / "absent.embeddings.json"));
  test_support::write_text(dir / "m.embeddings.json", R"({"A":[1,2,3]})");
  auto loaded = load_meeting_embedding_envelope(dir / "m.embeddings.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->embedding_dimension, 3u);
}

}  // namespace
}  // namespace orvane::speakers::voice
