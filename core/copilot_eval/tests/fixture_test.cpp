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

namespace fixture_test {

// The minimal document with `extra` spliced in before its closing brace.
std::string with(const std::string& extra) {
  std::string doc = minimal;
  doc.insert(doc.size() - 1, ", " + extra);
  return doc;
}

std::string with_rule(const std::string& rule) { return with(R"("mock_script": [)" + rule + "]"); }

TEST(FixtureRead, RefusedDocuments) {
  struct Case {
    std::string doc;
    std::string fragment;
  };
  const Case cases[] = {
      {with(R"("mode": null)"), "expected value"},
      {with(R"("labels": null)"), "expected struct FixtureLabels"},
      {with(R"("feedback": null)"), "invalid type: null"},
      {R"({"schema_version": 1, "id": "m", "description": "d", "content_origin": "synthetic", "goal": "g",
          "transcript": null})",
       "invalid type: null"},
      {R"({"schema_version": 1, "id": "m", "description": "d", "content_origin": "Synthetic", "goal": "g",
          "transcript": []})",
       "unknown variant `Synthetic`, expected one of `synthetic`, `public`, `redacted`"},
      {R"({"schema_version": 1, "id": "m", "description": "d", "content_origin": null, "goal": "g",
          "transcript": []})",
       "expected value"},
      {with(R"("mode": "difficult_conversation")"), "unknown variant `difficult_conversation`"},
      {with(R"("labels": {"opportunities": [{"id": "o", "start_ms": 0, "end_ms": 1, "kind": "clarify"}]})"),
       "unknown variant `clarify`"},
      {R"({"schema_version": 4294967296, "id": "m", "description": "d", "content_origin": "synthetic",
          "goal": "g", "transcript": []})",
       "u32"},
      {R"({"schema_version": 1, "id": "m", "description": "d", "content_origin": "synthetic", "goal": "g",
          "transcript": [{"utterance_sequence": 1, "offset_ms": -5, "duration_ms": 5, "final_text": "x"}]})",
       "invalid"},
      {R"({"schema_version": 1, "id": "m", "description": "d", "content_origin": "synthetic", "goal": "g",
          "transcript": [{"utterance_sequence": 1, "offset_ms": 0, "duration_ms": 1.5, "final_text": "x"}]})",
       "invalid"},
      {with_rule(R"({"cue": {}})"), "missing field `completion_ms`"},
      {with_rule(R"({"cue": null, "completion_ms": 5})"), "expected struct MockCue"},
      {with(R"("feedback": {})"), "invalid type"},
      {with(R"("labels": {"feedback": [{"after_nudge": 1, "rating": "helpful"}]})"), "invalid type"},
      {with(R"("labels": {"mode_policy": {"expected_nudges": 1}})"), "missing field `expected_filtered_by_mode`"},
      {with(R"("strategy_script": [{"state": {}}])"), "missing field `cue`"},
      {with(R"("strategy_script": [{"cue": {}}])"), "missing field `state`"},
      {with(R"("id": "again")"), "duplicate field `id`"},
      {R"({"schema_version": 1, "description": "d", "content_origin": "synthetic", "transcript": []})",
       "missing field `id`"},
      {std::string(minimal) + " {}", "trailing characters"},
      {std::string(minimal) + "\n" + minimal, "trailing characters"},
      {R"({"schema_version": 1, "id": "m", "description": "d", "content_origin": "synthetic", "goal": "g",
          "transcript": [{"utterance_sequence": 1, "offset_ms": 0, "duration_ms": 9, "final_text": "x",
                          "partials": [[3]]}]})",
       "invalid length"},
      {R"([1, "m", "d", "synthetic"])", "struct EvalFixture with 12 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto f = read_fixture(c.doc);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message.find(c.fragment), std::string::npos) << f.error().text();
    EXPECT_GT(f.error().line, 0u);
    EXPECT_NE(f.error().text().find(" at line "), std::string::npos);
  }
}

TEST(FixtureRead, AcceptedForms) {
  // Optional keys as null, unit variants as objects, the array shape, unknown keys.
  auto f = read_fixture(with(R"("schema_version_comment": {"any": [1, 2]},
      "mode": {"decision": null},
      "labels": {"strategy": null, "opportunities": [{"id": "o", "start_ms": 0, "end_ms": 9, "kind": null}],
                 "feedback": [1, 0, 8000]},
      "mock_script": [{"cue": {}, "completion_ms": 70}, [[], 5, 9, {"kind": "Hold", "text": "t", "source_chip": "c"}]],
      "strategy_script": [{"cue": [], "state": {"open_threads": ["a"], "note": 1}}],
      "feedback": [[2, "not_helpful"]])"));
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->schema_version, 1u);
  EXPECT_EQ(f->mode, copilot::MeetingMode::Decision);
  EXPECT_FALSE(f->labels.strategy);
  auto empty_strategy = read_fixture(with(R"("labels": {"strategy": {}})"));
  ASSERT_TRUE(empty_strategy && empty_strategy->labels.strategy);
  EXPECT_TRUE(empty_strategy->labels.strategy->open_threads.empty());
  EXPECT_TRUE(empty_strategy->labels.strategy->refresh_reasons.empty());
  ASSERT_EQ(f->labels.opportunities.size(), 1u);
  EXPECT_FALSE(f->labels.opportunities[0].kind);
  ASSERT_TRUE(f->labels.feedback);
  EXPECT_EQ(f->labels.feedback->min_effective_interval_ms, 8000u);
  ASSERT_EQ(f->mock_script.size(), 2u);
  EXPECT_FALSE(f->mock_script[0].first_token_ms);
  EXPECT_FALSE(f->mock_script[0].draft);
  EXPECT_FALSE(f->mock_script[0].cue.update_kind);
  EXPECT_EQ(f->mock_script[1].first_token_ms, 5u);
  ASSERT_TRUE(f->mock_script[1].draft);
  EXPECT_EQ(f->mock_script[1].draft->kind, copilot::NudgeKind::Hold);
  EXPECT_EQ(f->strategy_script.at(0).state.open_threads, std::vector<std::string>{"a"});
  ASSERT_EQ(f->feedback.size(), 1u);
  EXPECT_EQ(f->feedback[0].after_nudge, 2u);
  EXPECT_EQ(f->feedback[0].rating, FeedbackRating::NotHelpful);

  auto partial = read_fixture(R"({"schema_version": 2, "id": "m", "description": "d", "content_origin": "public",
      "goal": "g", "transcript": [[7, "mic", 0, 900, "final", [[120, "fi"]]]]})");
  ASSERT_TRUE(partial) << partial.error().text();
  EXPECT_EQ(partial->schema_version, 2u);
  ASSERT_EQ(partial->transcript.at(0).partials.size(), 1u);
  EXPECT_EQ(partial->transcript[0].partials[0].at_ms, 120u);
  EXPECT_EQ(partial->transcript[0].partials[0].text, "fi");
}

}  // namespace fixture_test
