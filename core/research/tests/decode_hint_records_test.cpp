// The research records: their written form, their reading rules and the corpus case.
#include "orvane/research/decode_hint_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::research::autoresearch {
namespace {

using transcribe::DecodeHintOrigin;
using Kind = DecodeHintOrigin::Kind;

DecodeHintEvalReport small_report() {
  DecodeHintEvalReport r;
  r.generated_at = "2026-03-04T09:05:07.120+00:00";
  r.corpus_path = "corpus.json";
  DecodeHintEvalCaseResult c;
  c.id = "one";
  c.engine = "auto";
  c.hint_debug.requested_priority_candidates = {{"Dana", DecodeHintOrigin{Kind::Attendee}}};
  c.hint_debug.effective_priority_candidates = {{"Dana", {DecodeHintOrigin{Kind::Attendee}}}};
  c.hint_debug.priority_phrases = {"Dana"};
  c.hint_debug.whisper_prompt_phrases = {"Dana"};
  c.baseline = {0.5, {}, {}, "hi dayna"};
  c.candidate = {0.0, {"Dana"}, {}, ""};
  c.delta_wer = -0.5;
  c.required_terms = {"Dana"};
  c.passed = true;
  r.cases = {c};
  r.totals = {1, 1, 0, 0, 1, 0, -0.5};
  return r;
}

// The whole file as written: camelCase keys in order, null for the absent override and
// maximum, the empty candidate text left out, two-space indentation, no final newline.
TEST(DecodeHintRecords, ReportGolden) {
  const std::string expected = R"({
  "generatedAt": "2026-03-04T09:05:07.120+00:00",
  "corpusPath": "corpus.json",
  "options": {
    "engineOverride": null
  },
  "totals": {
    "casesTotal": 1,
    "casesPassed": 1,
    "casesFailed": 0,
    "casesAllowedFailures": 0,
    "improvedCases": 1,
    "regressedCases": 0,
    "averageDeltaWer": -0.5
  },
  "cases": [
    {
      "id": "one",
      "engine": "auto",
      "hintDebug": {
        "requestedPriorityCandidates": [
          {
            "phrase": "Dana",
            "origin": {
              "kind": "attendee"
            }
          }
        ],
        "requestedContextualCandidates": [],
        "effectivePriorityCandidates": [
          {
            "phrase": "Dana",
            "origins": [
              {
                "kind": "attendee"
              }
            ]
          }
        ],
        "effectiveContextualCandidates": [],
        "priorityPhrases": [
          "Dana"
        ],
        "contextualPhrases": [],
        "whisperPromptPhrases": [
          "Dana"
        ],
        "parakeetBoostPhrases": []
      },
      "baseline": {
        "wer": 0.5,
        "focusHits": [],
        "forbiddenHits": [],
        "text": "hi dayna"
      },
      "candidate": {
        "wer": 0.0,
        "focusHits": [
          "Dana"
        ],
        "forbiddenHits": []
      },
      "deltaWer": -0.5,
      "maxWerRegression": null,
      "requiredTerms": [
        "Dana"
      ],
      "forbiddenTerms": [],
      "passed": true,
      "status": "pass",
      "failureReasons": [],
      "allowedFailureReasons": []
    }
  ],
  "failureMessages": []
})";
  const DecodeHintEvalReport report = small_report();
  EXPECT_EQ(pretty_text(report), expected);
  EXPECT_EQ(json::read<DecodeHintEvalReport>(expected), report);

  const std::string candidates = pretty_text(transcript_set(report, true));
  EXPECT_EQ(candidates.find("\"text\""), std::string::npos) << candidates;
  EXPECT_NE(pretty_text(transcript_set(report, false)).find("\"text\": \"hi dayna\""), std::string::npos);
}

TEST(DecodeHintRecords, NonFiniteNumbersAreNull) {
  DecodeHintEvalReport report = small_report();
  report.totals.average_delta_wer = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(pretty_text(report).find("\"averageDeltaWer\": null"), std::string::npos);
}

TEST(DecodeHintRecords, CaseResultReadingRules) {
  const auto minimal = json::read<DecodeHintEvalCaseResult>(
      R"({"id": "a", "engine": "whisper", "baseline": {"wer": 1, "focusHits": [], "forbiddenHits": []},
          "candidate": {"wer": 0.5, "focusHits": [], "forbiddenHits": [], "unknown": 3},
          "deltaWer": -0.5, "requiredTerms": [], "forbiddenTerms": [], "passed": false, "extra": {"x": []}})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->status, "pass");
  EXPECT_EQ(minimal->hint_debug, DecodeHintEvalHintDebug{});
  EXPECT_FALSE(minimal->max_wer_regression);
  EXPECT_TRUE(minimal->failure_reasons.empty());

  const std::string metrics = R"({"wer": 0, "focusHits": [], "forbiddenHits": []})";
  const auto array_form = json::read<DecodeHintEvalCaseResult>("[\"a\", \"auto\", [], " + metrics + ", " + metrics +
                                                               ", 0.0, null, [], [], true]");
  ASSERT_TRUE(array_form) << array_form.error().text();
  EXPECT_EQ(array_form->status, "pass");

  struct Bad {
    std::string text;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {R"({"id": "a", "id": "a"})", "duplicate field `id`"},
      {"{\"id\": \"a\", \"engine\": \"e\", \"baseline\": " + metrics + ", \"candidate\": " + metrics +
           ", \"deltaWer\": null, \"requiredTerms\": [], \"forbiddenTerms\": [], \"passed\": true}",
       "invalid type: null"},
      {"[\"a\", \"auto\", [], " + metrics + ", " + metrics + ", 0.0, [], [], true]", "invalid"},
  };
  for (const auto& b : bad) {
    const auto read = json::read<DecodeHintEvalCaseResult>(b.text);
    ASSERT_FALSE(read) << b.text;
    EXPECT_NE(read.error().message.find(b.message), std::string::npos) << read.error().message;
  }
}

TEST(DecodeHintRecords, TotalsAndOptions) {
  const auto totals = json::read<DecodeHintEvalTotals>(
      R"({"casesTotal": 2, "casesPassed": 1, "casesFailed": 1, "improvedCases": 0, "regressedCases": 1,
          "averageDeltaWer": 0.25})");
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->cases_allowed_failures, 0u);
  const auto no_average = json::read<DecodeHintEvalTotals>(
      R"({"casesTotal": 2, "casesPassed": 1, "casesFailed": 1, "improvedCases": 0, "regressedCases": 1})");
  ASSERT_FALSE(no_average);
  EXPECT_NE(no_average.error().message.find("missing field `averageDeltaWer`"), std::string::npos);
  const auto short_array = json::read<DecodeHintEvalTotals>("[1, 1, 0]");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct DecodeHintEvalTotals with 7 elements"), std::string::npos)
      << short_array.error().message;

  for (std::string_view none : {"{}", R"({"engineOverride": null})", "[]"})
    EXPECT_EQ(json::read<DecodeHintEvalOptions>(none), DecodeHintEvalOptions{}) << none;
  EXPECT_FALSE(json::read<DecodeHintEvalOptions>(R"({"engineOverride": 3})"));
}

TEST(DecodeHintRecords, ComparisonCaseForms) {
  DecodeHintEvalComparisonCase added;
  added.id = "new";
  added.status = "added";
  added.right_candidate_wer = 0.25;
  added.right_passed = true;
  const std::string text = json::dump(json::write(added));
  EXPECT_EQ(text,
            R"({"id":"new","status":"added","leftCandidateWer":null,"rightCandidateWer":0.25,"candidateWerDelta":null,)"
            R"("leftPassed":null,"rightPassed":true,"gainedFocusHits":[],"lostFocusHits":[],"newlyMissingTerms":[],)"
            R"("resolvedFailures":[],"newlyAllowedFailures":[],"resolvedAllowedFailures":[]})");
  EXPECT_EQ(json::read<DecodeHintEvalComparisonCase>(text), added);

  const auto sparse = json::read<DecodeHintEvalComparisonCase>(
      R"({"id": "x", "status": "shared", "gainedFocusHits": [], "lostFocusHits": [], "newlyMissingTerms": [],
          "resolvedFailures": []})");
  ASSERT_TRUE(sparse);
  EXPECT_FALSE(sparse->left_passed.has_value());
  EXPECT_TRUE(sparse->newly_allowed_failures.empty());
  const auto missing = json::read<DecodeHintEvalComparisonCase>(R"({"id": "x", "status": "shared"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `gainedFocusHits`"), std::string::npos);
}

TEST(DecodeHintRecords, HintDebugCutsThePromptAtTwelve) {
  transcribe::DecodeHints hints;
  for (int i = 0; i < 10; ++i) hints.phrases.push_back({fmt::format("P{}", i), {}});
  for (int i = 0; i < 5; ++i) hints.secondary_phrases.push_back({fmt::format("C{}", i), {}});
  const DecodeHintEvalHintDebug debug = hint_debug_from(hints);
  EXPECT_EQ(debug.priority_phrases.size(), 10u);
  EXPECT_EQ(debug.contextual_phrases.size(), 5u);
  ASSERT_EQ(debug.whisper_prompt_phrases.size(), 12u);
  EXPECT_EQ(debug.whisper_prompt_phrases[9], "P9");
  EXPECT_EQ(debug.whisper_prompt_phrases[10], "C0");
  EXPECT_EQ(debug.whisper_prompt_phrases[11], "C1");
  EXPECT_TRUE(debug.parakeet_boost_phrases.empty());
}

TEST(DecodeHintCorpus, DefaultsAndForms) {
  const auto minimal = read_corpus(R"([{"id": "a", "audio_path": "x.wav", "not_a_key": {"deep": [1]}},
                                       ["b", "y.wav"]])");
  ASSERT_TRUE(minimal) << minimal.error().text();
  ASSERT_EQ(minimal->size(), 2u);
  for (const auto& c : *minimal) {
    EXPECT_EQ(c.content_type, note::markdown::ContentType::Meeting);
    EXPECT_TRUE(c.reference_text.empty());
    EXPECT_FALSE(c.audio_start_secs || c.reference_path || c.language || c.max_wer_regression);
    EXPECT_TRUE(c.attendees.empty() && c.vocabulary_entries.empty());
    EXPECT_FALSE(c.disable_context_hints || c.force_extra_context_hints_for_decode);
  }
  EXPECT_EQ((*minimal)[1].audio_path, fs::path("y.wav"));

  const auto full = read_corpus(R"([{"id": "a", "audio_path": "x.wav", "language": null, "content_type": "memo",
      "parakeet_boost_score_override": 1.5, "max_wer_regression": 0, "audio_duration_secs": 5,
      "vocabulary_entries": [{}, {"canonical": "Acme", "kind": "organization", "source": "calendar"}]}])");
  ASSERT_TRUE(full) << full.error().text();
  const auto& c = full->front();
  EXPECT_FALSE(c.language);
  EXPECT_EQ(c.content_type, note::markdown::ContentType::Memo);
  EXPECT_EQ(c.parakeet_boost_score_override, std::optional<float>(1.5f));
  EXPECT_EQ(c.max_wer_regression, std::optional<double>(0.0));
  EXPECT_EQ(c.audio_duration_secs, std::optional<double>(5.0));
  ASSERT_EQ(c.vocabulary_entries.size(), 2u);
  EXPECT_EQ(c.vocabulary_entries[0], transcribe::vocabulary::VocabularyEntry{});
  EXPECT_EQ(c.vocabulary_entries[1].source, transcribe::vocabulary::VocabularySource::Calendar);

  EXPECT_TRUE(read_corpus(" [ ] \n")->empty());
}

TEST(DecodeHintCorpus, RejectedWithWhatAndWhere) {
  struct Bad {
    std::string text;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {R"({"id": "a", "audio_path": "x"})", "invalid type: map"},
      {R"([{"audio_path": "x"}])", "missing field `id`"},
      {R"([{"id": "a"}])", "missing field `audio_path`"},
      {"[{\"id\": \"a\",\n \"audio_path\": \"x\",\n \"id\": \"a\"}]", "duplicate field `id` at line 3 column"},
      {R"([{"id": "a", "audio_path": "x", "content_type": "Meeting"}])", "unknown variant `Meeting`"},
      {R"([{"id": "a", "audio_path": "x", "attendees": null}])", "invalid type: null"},
      {R"([{"id": "a", "audio_path": "x", "reference_text": null}])", "invalid type: null"},
      {R"([{"id": "a", "audio_path": "x", "audio_start_secs": "1"}])", "invalid type: string"},
      {R"([{"id": "a", "audio_path": "x", "vocabulary_entries": [{"scope": "world"}]}])", "unknown variant `world`"},
      {R"([["a"]])", "invalid length 1"},
      {R"([{"id": "a", "audio_path": "x"}] x)", "trailing characters"},
  };
  for (const auto& b : bad) {
    const auto read = read_corpus(b.text);
    ASSERT_FALSE(read) << b.text;
    EXPECT_NE(read.error().text().find(b.message), std::string::npos) << b.text << " -> " << read.error().text();
  }
}

}  // namespace
}  // namespace orvane::research::autoresearch
