#include "orvane/copilot_eval/loader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "orvane/test_support/env.hpp"

namespace loader_test {

using namespace orvane::copilot_eval;

EvalFixture valid() {
  EvalFixture f;
  f.schema_version = 1;
  f.id = "fx";
  f.description = "d";
  f.goal = "g";
  FixtureUtterance u;
  u.utterance_sequence = 1;
  u.offset_ms = 100;
  u.duration_ms = 1000;
  u.final_text = "final words";
  u.partials = {{200, "fi"}, {300, "final"}};
  f.transcript = {u};
  f.labels.opportunities = {{"o", 5, 5, std::nullopt, {"term"}}};
  f.labels.no_opportunity_ranges = {{"r", 7, 7}};
  f.labels.topic_shift_utterances = {1};
  f.mock_script = {{{}, 20, 20, std::nullopt}};
  f.feedback = {{1, FeedbackRating::Helpful}, {1, FeedbackRating::Dismissed}, {2, FeedbackRating::NotHelpful}};
  return f;
}

TEST(FixtureValidation, EachCheckInTurn) {
  struct Case {
    const char* what;
    std::function<void(EvalFixture&)> change;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {"valid as made", [](EvalFixture&) {}, ""},
      {"schema 2", [](EvalFixture& f) { f.schema_version = 2; }, "schema_version 2 does not match suite version 1"},
      {"blank id", [](EvalFixture& f) { f.id = "  "; }, "id and goal must be non-empty"},
      {"blank goal", [](EvalFixture& f) { f.goal = "\t"; }, "id and goal must be non-empty"},
      {"no transcript",
       [](EvalFixture& f) {
         f.transcript.clear();
         f.labels.topic_shift_utterances.clear();
       },
       "transcript must contain at least one final"},
      {"duplicate sequence",
       [](EvalFixture& f) {
         f.transcript[0].utterance_sequence = 3;
         f.transcript.push_back(f.transcript[0]);
       },
       "duplicate utterance_sequence 3"},
      {"no duration", [](EvalFixture& f) { f.transcript[0].duration_ms = 0; },
       "utterance 1 needs non-empty text and duration"},
      {"blank final", [](EvalFixture& f) { f.transcript[0].final_text = " "; },
       "utterance 1 needs non-empty text and duration"},
      {"partial at the offset", [](EvalFixture& f) { f.transcript[0].partials[0].at_ms = 100; },
       "utterance 1 partial times must increase inside the utterance"},
      {"partial at the end", [](EvalFixture& f) { f.transcript[0].partials[1].at_ms = 1100; },
       "utterance 1 partial times must increase inside the utterance"},
      {"partials at one time", [](EvalFixture& f) { f.transcript[0].partials[1].at_ms = 200; },
       "utterance 1 partial times must increase inside the utterance"},
      {"blank partial", [](EvalFixture& f) { f.transcript[0].partials[1].text = ""; },
       "utterance 1 partial times must increase inside the utterance"},
      {"end saturates",
       [](EvalFixture& f) {
         f.transcript[0].offset_ms = UINT64_MAX - 10;
         f.transcript[0].partials = {{UINT64_MAX - 1, "x"}};
       },
       ""},
      {"opportunity without terms", [](EvalFixture& f) { f.labels.opportunities[0].match_any.clear(); },
       "opportunity 'o' needs an ordered range and match_any terms"},
      {"opportunity reversed", [](EvalFixture& f) { f.labels.opportunities[0].end_ms = 4; },
       "opportunity 'o' needs an ordered range and match_any terms"},
      {"range reversed", [](EvalFixture& f) { f.labels.no_opportunity_ranges[0].start_ms = 8; },
       "no-opportunity range 'r' is invalid"},
      {"range blank id", [](EvalFixture& f) { f.labels.no_opportunity_ranges[0].id = ""; },
       "no-opportunity range '' is invalid"},
      {"completion before first token", [](EvalFixture& f) { f.mock_script[0].completion_ms = 19; },
       "mock completion_ms must be at or after first_token_ms"},
      {"completion without first token",
       [](EvalFixture& f) {
         f.mock_script[0].first_token_ms.reset();
         f.mock_script[0].completion_ms = 0;
       },
       ""},
      {"feedback zero",
       [](EvalFixture& f) {
         f.feedback = {{0, FeedbackRating::Helpful}};
       },
       "feedback after_nudge values must be non-zero and ordered"},
      {"feedback backwards",
       [](EvalFixture& f) {
         f.feedback = {{2, FeedbackRating::Helpful}, {1, FeedbackRating::Helpful}};
       },
       "feedback after_nudge values must be non-zero and ordered"},
      {"topic shift absent", [](EvalFixture& f) { f.labels.topic_shift_utterances = {9}; },
       "topic-shift utterance 9 is absent from transcript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EvalFixture f = valid();
    c.change(f);
    auto ok = validate_fixture(f);
    if (c.message.empty()) {
      EXPECT_TRUE(ok) << ok.error().text();
      continue;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().kind, EvalErrorKind::InvalidFixture);
    EXPECT_EQ(ok.error().text(), "invalid copilot eval fixture '" + f.id + "': " + c.message);
  }
}

const char* fixture_text(const std::string& id) {
  static std::string text;
  text = R"({"schema_version": 1, "id": ")" + id + R"(", "description": "d", "content_origin": "synthetic",
    "goal": "g", "transcript": [{"utterance_sequence": 1, "offset_ms": 0, "duration_ms": 5, "final_text": "x"}]})";
  return text.c_str();
}

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(FixtureDirectory, LoadsJsonFilesInPathOrder) {
  orvane::test_support::TempDir dir;
  write(dir / "b.json", fixture_text("second"));
  write(dir / "a.json", fixture_text("first"));
  write(dir / "notes.txt", "not a fixture");
  write(dir / "A.JSON", "not read either");
  write(dir / ".json", "a name without an extension");
  auto fixtures = load_fixtures_dir(dir.path());
  ASSERT_TRUE(fixtures) << fixtures.error().text();
  ASSERT_EQ(fixtures->size(), 2u);
  EXPECT_EQ((*fixtures)[0].id, "first");
  EXPECT_EQ((*fixtures)[1].id, "second");
}

TEST(FixtureDirectory, Failures) {
  orvane::test_support::TempDir dir;
  const auto missing = dir / "missing";
  auto gone = load_fixtures_dir(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, EvalErrorKind::ReadFixture);
  EXPECT_EQ(gone.error().text().rfind("failed to read copilot eval fixture " + missing.native() + ": ", 0), 0u)
      << gone.error().text();

  write(dir / "notes.txt", "x");
  auto empty = load_fixtures_dir(dir.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "copilot eval fixture directory contains no JSON fixtures: " + dir.path().native());

  // A later bad file ends loading, reported by its path; an invalid one by its id.
  write(dir / "a.json", fixture_text("good"));
  write(dir / "b.json", "{\"schema_version\": 1}");
  auto bad = load_fixtures_dir(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "invalid copilot eval fixture " + (dir / "b.json").native() + ": missing field `id` at line 1 column 21");
  write(dir / "b.json", fixture_text(" "));
  auto invalid = load_fixtures_dir(dir.path());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "invalid copilot eval fixture ' ': id and goal must be non-empty");
  write(dir / "b.json", std::string(fixture_text("bytes")).replace(10, 1, "\xff"));
  auto bytes = load_fixtures_dir(dir.path());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, EvalErrorKind::ReadFixture);
}

TEST(BuiltinSuite, NineFixturesParseAndValidateInOrder) {
  ASSERT_EQ(builtin_fixtures().size(), 9u);
  EXPECT_EQ(builtin_fixtures().front().path, "long_monologue.json");
  EXPECT_EQ(builtin_fixtures().back().path, "feedback_reduces_nagging.json");
  auto suite = load_builtin_fixtures();
  ASSERT_TRUE(suite) << suite.error().text();
  ASSERT_EQ(suite->size(), 9u);
  for (const EvalFixture& f : *suite) EXPECT_EQ(f.content_origin, ContentOrigin::Synthetic) << f.id;
  const EvalFixture& strategy = (*suite)[4];
  EXPECT_EQ(strategy.id, "synthetic-multi-thread-strategy");
  EXPECT_EQ(strategy.mode, orvane::copilot::MeetingMode::Decision);
  ASSERT_TRUE(strategy.labels.strategy);
  EXPECT_EQ(strategy.labels.strategy->refresh_reasons.size(), 4u);
  EXPECT_EQ(strategy.strategy_script.size(), 4u);
  EXPECT_EQ((*suite)[8].feedback.at(0).rating, FeedbackRating::Dismissed);
  EXPECT_TRUE((*suite)[0].synthesize_partials);
}

}  // namespace loader_test
