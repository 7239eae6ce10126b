// The speech benchmark records: the corpus reader's defaults and refusals as a table,
// and golden files of a report and a request that read back to the same records.
#include "orvane/research/apple_speech_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "apple_speech_fixtures.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/golden.hpp"

namespace orvane::research::apple_speech {
namespace {

TEST(AppleSpeechCorpus, ReadsDefaultsAndEveryKey) {
  auto bare = read_benchmark_corpus(R"([{"id": "a", "audioPath": "clips/a.wav", "unknown": {"x": [1]}}])");
  ASSERT_TRUE(bare) << bare.error().text();
  ASSERT_EQ(bare->size(), 1u);
  AppleSpeechBenchmarkCase expected;
  expected.id = "a";
  expected.audio_path = "clips/a.wav";
  EXPECT_EQ((*bare)[0], expected);
  EXPECT_EQ((*bare)[0].content_type, ContentType::Meeting);
  EXPECT_FALSE((*bare)[0].locale || (*bare)[0].reference_path);

  auto full = read_benchmark_corpus(R"([
    {"id": "b", "audioPath": "/abs/b.wav", "contentType": "dictation", "locale": null,
     "referenceText": "Hello there.", "referencePath": "refs/b.txt",
     "requiredTerms": ["Pellum"], "forbiddenTerms": ["um", ""]},
    ["c", "c.wav", "memo", "pt_BR"]
  ])");
  ASSERT_TRUE(full) << full.error().text();
  ASSERT_EQ(full->size(), 2u);
  const auto& b = (*full)[0];
  EXPECT_EQ(b.content_type, ContentType::Dictation);
  EXPECT_FALSE(b.locale);
  EXPECT_EQ(b.reference_text, "Hello there.");
  EXPECT_EQ(b.reference_path, std::filesystem::path("refs/b.txt"));
  EXPECT_EQ(b.required_terms, std::vector<std::string>{"Pellum"});
  EXPECT_EQ(b.forbidden_terms, (std::vector<std::string>{"um", ""}));
  // The array form may stop after any value once the required two stand.
  const auto& c = (*full)[1];
  EXPECT_EQ(c.content_type, ContentType::Memo);
  EXPECT_EQ(c.locale, "pt_BR");
  EXPECT_TRUE(c.reference_text.empty() && c.required_terms.empty());
}

TEST(AppleSpeechCorpus, RefusalsNameTheProblemAndWhere) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no audio path", R"([{"id": "a"}])", "missing field `audioPath` at line 1 column 12"},
      {"no id", "[\n  {\"audioPath\": \"a.wav\"}]", "missing field `id` at line 2 column 24"},
      {"repeated key", R"([{"id": "a", "id": "b", "audioPath": "a.wav"}])", "duplicate field `id` at line 1 column 17"},
      {"content type with a capital", R"([{"id": "a", "audioPath": "a.wav", "contentType": "Meeting"}])",
       "unknown variant `Meeting`, expected one of `meeting`, `memo`, `dictation`, `note` at line 1 column 59"},
      {"terms not a list", R"([{"id": "a", "audioPath": "a.wav", "requiredTerms": "x"}])",
       "invalid type: string \"x\", expected a sequence at line 1 column 55"},
      {"array too short", R"([["a"]])",
       "invalid length 1, expected struct AppleSpeechBenchmarkCase with 8 elements at line 1 column 6"},
      {"array too long", R"([["a", "a.wav", "memo", null, "", null, [], [], 1]])",
       "trailing characters at line 1 column 49"},
      {"not an array", R"({"id": "a", "audioPath": "a.wav"})",
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"text after the array", R"([] x)", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_benchmark_corpus(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), c.error);
  }
}

// Every member set, absent values and a non-finite float among them: the golden file
// shows the key order, null for what is absent or not finite, two-space indentation and
// no final line feed; reading it back gives the records again (NaN came back as none).
TEST(AppleSpeechRecords, GoldenReportAndRequest) {
  AppleSpeechBenchmarkReport report = fixtures::sample_report();
  report.cases[0].whisper.wer_punct_insensitive = std::numeric_limits<double>::quiet_NaN();
  const std::string text = pretty_json(report);
  orvane::test_support::expect_golden("apple_speech_report.json", text);
  EXPECT_FALSE(text.ends_with('\n'));

  auto back = json::read<AppleSpeechBenchmarkReport>(text);
  ASSERT_TRUE(back) << back.error().text();
  report.cases[0].whisper.wer_punct_insensitive.reset();
  EXPECT_EQ(*back, report);

  const AppleSpeechBenchmarkRequest request = fixtures::sample_request();
  const std::string request_text = pretty_json(request);
  orvane::test_support::expect_golden("apple_speech_request.json", request_text);
  auto request_back = json::read<AppleSpeechBenchmarkRequest>(request_text);
  ASSERT_TRUE(request_back) << request_back.error().text();
  EXPECT_EQ(*request_back, request);

  const AppleSpeechBenchmarkArtifacts artifacts{"/r/run", "/r/run/request.json", "/r/run/results.json",
                                                "/r/run/summary.md"};
  EXPECT_EQ(json::dump(json::write(artifacts)),
            R"({"runDir":"/r/run","requestJson":"/r/run/request.json","resultsJson":"/r/run/results.json",)"
            R"("summaryMd":"/r/run/summary.md"})");
}

}  // namespace
}  // namespace orvane::research::apple_speech
