#include "orvane/copilot_eval/fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fixture_test {

using namespace orvane::copilot_eval;
namespace copilot = orvane::copilot;

constexpr const char* minimal = R"({"schema_version": 1, "id": "m", "description": "d",
  "content_origin": "synthetic", "goal": "g",
  "transcript": [{"utterance_sequence": 1, "offset_ms": 0, "duration_ms": 500, "final_text": "hi"}]})";

TEST(FixtureRead, MinimalDocumentTakesEveryDefault) {
  auto f = read_fixture(minimal);
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->mode, copilot::MeetingMode::Generic);
  EXPECT_FALSE(f->synthesize_partials);
  EXPECT_TRUE(f->labels.opportunities.empty());
  EXPECT_TRUE(f->labels.no_opportunity_ranges.empty());
  EXPECT_TRUE(f->labels.revision_reversals.empty());
  EXPECT_TRUE(f->labels.topic_shift_utterances.empty());
  EXPECT_FALSE(f->labels.strategy);
  EXPECT_FALSE(f->labels.mode_policy);
  EXPECT_FALSE(f->labels.feedback);
  EXPECT_TRUE(f->mock_script.empty());
  EXPECT_TRUE(f->strategy_script.empty());
  EXPECT_TRUE(f->feedback.empty());
  ASSERT_EQ(f->transcript.size(), 1u);
  EXPECT_EQ(f->transcript[0].source, "synthetic-fixture");
  EXPECT_TRUE(f->transcript[0].partials.empty());
}

}  // namespace fixture_test
