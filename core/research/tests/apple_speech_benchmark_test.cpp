// The speech benchmark run. The platform recognizer cannot exist here, so a scripted
// stand-in plays its answers where the choice of cold or warm run and the scores are
// under test; everywhere else the run meets this build's own transcriber (always
// "unsupported") and real Whisper on a random-weight model with espeak-ng speech (its
// words are noise: only the shape of its results is checked).
#include "orvane/research/apple_speech_benchmark.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/transcribe/apple_speech_probe.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"
#include "whisper_test_model.hpp"

namespace orvane::research::apple_speech {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

AppleSpeechTranscriptionResult answer(std::uint64_t ms, std::string transcript, std::optional<std::string> error = {},
                                      bool runtime_supported = true) {
  AppleSpeechTranscriptionResult r;
  r.total_elapsed_ms = ms;
  r.transcript = std::move(transcript);
  r.word_count = 2;
  r.runtime_supported = runtime_supported;
  r.error = std::move(error);
  return r;
}

// Plays its answers in order and keeps the arguments of every call.
struct ScriptedPlatform {
  struct Call {
    fs::path audio;
    std::optional<std::string> locale;
    SpeechMode mode;
    bool ensure_assets;
  };
  std::deque<std::expected<AppleSpeechTranscriptionResult, IoError>> answers;
  std::vector<Call> calls;

  PlatformTranscriber transcriber() {
    return [this](const fs::path& audio, const std::optional<std::string>& locale, SpeechMode mode, bool ensure) {
      calls.push_back({audio, locale, mode, ensure});
      if (answers.empty()) return transcribe_with_apple_speech(audio, locale, mode, ensure);
      auto next = std::move(answers.front());
      answers.pop_front();
      return next;
    };
  }
};

AppleSpeechBenchmarkCase make_case(std::vector<std::string> required = {}, std::vector<std::string> forbidden = {}) {
  AppleSpeechBenchmarkCase c;
  c.id = "c";
  c.audio_path = "/clips/c.wav";
  c.required_terms = std::move(required);
  c.forbidden_terms = std::move(forbidden);
  return c;
}

TEST(AppleSpeechPlatformBackend, ChoosesTheWarmRunUnlessItFailed) {
  struct Case {
    const char* name;
    std::vector<AppleSpeechTranscriptionResult> runs;  // cold, warm
    std::string status;
    std::uint64_t total_ms;
    std::string transcript;
    std::optional<std::string> error;
  };
  AppleSpeechTranscriptionResult timed_warm = answer(400, "warm words");
  timed_warm.first_result_elapsed_ms = 70;
  timed_warm.segments = {{0, 0, "warm"}, {0, 300, "words"}};
  const std::vector<Case> cases = {
      {"both succeed", {answer(900, "cold words"), timed_warm}, "ok", 400, "warm words", std::nullopt},
      {"warm failed", {answer(900, "cold words"), answer(50, "", "busy")}, "ok", 900, "cold words", std::nullopt},
      {"both failed, runtime unsupported",
       {answer(10, "", "too old", false), answer(20, "", "still too old", false)},
       "unsupported",
       10,
       "",
       "too old"},
      {"both failed on a supported runtime",
       {answer(10, "", "no assets"), answer(20, "", "no assets")},
       "error",
       10,
       "",
       "no assets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform platform;
    platform.answers = {c.runs[0], c.runs[1]};
    auto result =
        benchmark_platform_backend(make_case(), "en-US", SpeechMode::Dictation, std::nullopt, platform.transcriber());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->backend_id, "apple-dictation-transcriber");
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->cold_elapsed_ms, c.runs[0].total_elapsed_ms);
    EXPECT_EQ(result->warm_elapsed_ms, c.runs[1].total_elapsed_ms);
    EXPECT_EQ(result->total_elapsed_ms, c.total_ms);
    EXPECT_EQ(result->transcript, c.transcript);
    EXPECT_EQ(result->error, c.error);
    ASSERT_EQ(platform.calls.size(), 2u);
    EXPECT_TRUE(platform.calls[0].ensure_assets && platform.calls[1].ensure_assets);
    EXPECT_EQ(platform.calls[1].locale, "en-US");
  }
  // Timing facts come from the chosen run's segments and first result.
  ScriptedPlatform platform;
  platform.answers = {answer(900, "cold"), timed_warm};
  auto timed =
      benchmark_platform_backend(make_case(), "en-US", SpeechMode::Speech, std::nullopt, platform.transcriber());
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->backend_id, "apple-speech-transcriber");
  EXPECT_EQ(timed->first_result_elapsed_ms, 70u);
  EXPECT_EQ(timed->segment_count, 2u);
  EXPECT_TRUE(timed->has_timestamps);
  platform.answers = {answer(900, "cold"), answer(800, "warm")};
  auto untimed =
      benchmark_platform_backend(make_case(), "en-US", SpeechMode::Speech, std::nullopt, platform.transcriber());
  ASSERT_TRUE(untimed);
  EXPECT_FALSE(untimed->first_result_elapsed_ms);
  EXPECT_FALSE(untimed->has_timestamps);

  // A failure of the call itself (not one the recognizer reports) is the back-end's error.
  platform.answers = {answer(1, "fine"), std::unexpected(IoError(IoErrorKind::TimedOut, "timed out"))};
  auto failed =
      benchmark_platform_backend(make_case(), "en-US", SpeechMode::Speech, std::nullopt, platform.transcriber());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "timed out");
}

TEST(AppleSpeechScoring, ErrorRatesAndTerms) {
  struct Case {
    const char* name;
    std::optional<std::string> reference;
    std::string transcript;
    std::optional<double> wer, punct;
  };
  const std::vector<Case> cases = {
      {"punctuation only", "Hello, world.", "hello world", 1.0, 0.0},
      {"stamps and case ignored", "[0:00] The plan\n[0:04] moves", "the plan moves", 0.0, 0.0},
      {"empty reference, words", "", "anything", 1.0, 1.0},
      {"empty reference, no words", "", "", 0.0, 0.0},
      {"no reference", std::nullopt, "words", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform platform;
    platform.answers = {answer(1, c.transcript), answer(1, c.transcript)};
    auto r = benchmark_platform_backend(make_case(), "en-US", SpeechMode::Speech, c.reference, platform.transcriber());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->wer, c.wer);
    EXPECT_EQ(r->wer_punct_insensitive, c.punct);
    if (c.wer)
      EXPECT_EQ(r->punctuation_wer_delta, *c.wer - *c.punct);
    else
      EXPECT_FALSE(r->punctuation_wer_delta);
  }

  // Plain substrings of the lowercase transcript, terms kept as written and in order.
  ScriptedPlatform platform;
  const std::string said = "The pellum-based plan, in an umbrella.";
  platform.answers = {answer(1, said), answer(1, said)};
  auto terms = benchmark_platform_backend(make_case({"Pellum", "Friday", "", "PLAN", "Ørsted"}, {"um", "Monday"}),
                                          "en-US", SpeechMode::Speech, std::nullopt, platform.transcriber());
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->required_terms_present, (std::vector<std::string>{"Pellum", "", "PLAN"}));
  EXPECT_EQ(terms->required_terms_missing, (std::vector<std::string>{"Friday", "Ørsted"}));
  EXPECT_EQ(terms->forbidden_terms_found, std::vector<std::string>{"um"});
}

TEST(AppleSpeechFileBackend, LocaleLanguage) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"pt_BR", "pt"}, {"en-US", "en"}, {" de ", "de"}, {"", std::nullopt}, {" -US", std::nullopt}, {"fr", "fr"}};
  for (const auto& [locale, language] : cases) EXPECT_EQ(locale_language(locale), language) << locale;
}

TEST(AppleSpeechFileBackend, ParakeetResolvesToWhisperAndIsNotBenchmarked) {
  const config::Config config;
  const auto r = benchmark_file_backend(make_case({"Pellum", "Friday"}), "en-US", "parakeet", config, "Pellum ships.");
  EXPECT_EQ(r.backend_id, "parakeet");
  EXPECT_EQ(r.status, "unsupported");
  EXPECT_EQ(r.error, "Requested parakeet, but this installation resolves to whisper. No fallback was benchmarked.");
  EXPECT_FALSE(r.total_elapsed_ms || r.cold_elapsed_ms || r.warm_elapsed_ms || r.first_result_elapsed_ms);
  EXPECT_FALSE(r.wer || r.wer_punct_insensitive || r.punctuation_wer_delta);
  EXPECT_EQ(r.required_terms_missing, (std::vector<std::string>{"Pellum", "Friday"}));
  EXPECT_TRUE(r.required_terms_present.empty() && r.forbidden_terms_found.empty() && r.transcript.empty());
  EXPECT_EQ(r.word_count + r.segment_count, 0u);
}

// A home with a random-weight model and a corpus beside speech made by espeak-ng.
class AppleSpeechRun : public ::testing::Test {
 protected:
  whisper_guard::params::ScopedThreadCount threads{1};
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  fs::path bench = dir / "bench";
  fs::path corpus = bench / "corpus.json";
  config::Config config;

  void SetUp() override {
    fs::create_directories(dir / "models");
    // A short text context: the random weights decode every window to its end otherwise.
    auto made = orvane::test_support::make_whisper_test_model(dir / "models" / "ggml-test.bin", {.text_ctx = 64});
    ASSERT_TRUE(made) << made.error();
    fs::create_directories(bench / "clips");
    orvane::test_support::speech_wav(bench / "clips" / "a.wav", "The release moves to Friday.");
    config.transcription.model_path = dir / "models";
    config.transcription.model = "test";
    config.transcription.vad_model = "";
    config.transcription.min_words = 0;
    config.transcription.language = "de";
  }
};

TEST_F(AppleSpeechRun, EveryCaseThroughFourBackends) {
  write(bench / "refs" / "b.txt", "The release moves to Friday.\n");
  write(bench / "refs" / "empty.txt", "");
  write(corpus, R"([
    {"id": "meeting", "audioPath": "clips/a.wav", "referenceText": "   ", "referencePath": "refs/b.txt",
     "requiredTerms": ["Friday"]},
    {"id": "memo", "audioPath": ")" +
                    (bench / "clips" / "a.wav").string() + R"(", "contentType": "memo",
     "locale": ""},
    {"id": "dictation", "audioPath": "clips/none.wav", "contentType": "dictation", "locale": "pt_BR",
     "referencePath": "refs/empty.txt"},
    {"id": "note", "audioPath": "clips/none.wav", "contentType": "note", "referenceText": "Typed."}
  ])");
  config.transcription.engine = "whisper";
  ScriptedPlatform platform;
  auto report = run_benchmark_corpus(corpus, config, {platform.transcriber(), {}});
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->corpus_path, corpus.string());
  EXPECT_EQ(report->configured_engine, "whisper");
  EXPECT_TRUE(report->generated_at.ends_with("+00:00")) << report->generated_at;
  EXPECT_FALSE(report->capabilities.runtime_supported);
  EXPECT_EQ(report->notes, benchmark_notes());
  ASSERT_EQ(report->cases.size(), 4u);

  const auto& meeting = report->cases[0];
  EXPECT_EQ(meeting.audio_path, bench / "clips" / "a.wav");
  EXPECT_EQ(meeting.locale, "en-US");
  EXPECT_TRUE(meeting.reference_available);  // from the file: the text is blank
  EXPECT_EQ(report->cases[1].audio_path, bench / "clips" / "a.wav");
  EXPECT_EQ(report->cases[1].locale, "");
  EXPECT_FALSE(report->cases[1].reference_available);
  EXPECT_TRUE(report->cases[2].reference_available);  // an empty file is a reference
  EXPECT_EQ(report->cases[2].locale, "pt_BR");

  // Two real transcriptions (a meeting and a memo); the missing clip is Whisper's error
  // in its case, and the run goes on.
  // Both platform modes twice per case, in order, the locale as the case gives it.
  ASSERT_EQ(platform.calls.size(), 16u);
  EXPECT_EQ(platform.calls[0].mode, SpeechMode::Speech);
  EXPECT_EQ(platform.calls[2].mode, SpeechMode::Dictation);
  EXPECT_EQ(platform.calls[4].locale, "");

  for (const auto& c : report->cases) {
    SCOPED_TRACE(c.id);
    for (const auto* platform_result : {&c.speech_transcriber, &c.dictation_transcriber}) {
      EXPECT_EQ(platform_result->status, "unsupported");
      EXPECT_EQ(platform_result->error, "not available on this platform");
    }
    EXPECT_EQ(c.parakeet.status, "unsupported");
    const auto& w = c.whisper;
    if (c.audio_path.filename() == "none.wav") {
      EXPECT_EQ(w.status, "error");
      EXPECT_TRUE(w.error && !w.total_elapsed_ms && !w.wer);
      continue;
    }
    ASSERT_EQ(w.status, "ok") << w.error.value_or("");
    EXPECT_TRUE(w.total_elapsed_ms.has_value());
    EXPECT_FALSE(w.cold_elapsed_ms || w.warm_elapsed_ms || w.first_result_elapsed_ms);
    EXPECT_EQ(w.segment_count, static_cast<std::uint64_t>(std::count(w.transcript.begin(), w.transcript.end(), '\n')));
    EXPECT_EQ(w.has_timestamps, w.transcript.starts_with('['));
    EXPECT_EQ(w.wer.has_value(), c.reference_available);
    EXPECT_EQ(w.punctuation_wer_delta.has_value(), c.reference_available);
  }

  // Totals count only what succeeded; "note" counts only overall.
  const auto& whisper = report->totals.whisper;
  EXPECT_EQ(whisper.cases_total, 4u);
  EXPECT_EQ(whisper.cases_succeeded, 2u);
  EXPECT_EQ(whisper.cases_with_reference, 1u);
  EXPECT_TRUE(whisper.average_elapsed_ms.has_value());
  EXPECT_FALSE(whisper.average_first_result_elapsed_ms.has_value());
  EXPECT_EQ(report->slices.overall, report->totals);
  EXPECT_EQ(report->slices.meeting.whisper.cases_total, 1u);
  EXPECT_EQ(report->slices.memo.whisper.cases_total, 1u);
  EXPECT_EQ(report->slices.memo.whisper.cases_with_reference, 0u);
  EXPECT_FALSE(report->slices.memo.whisper.average_wer);
  EXPECT_EQ(report->slices.dictation.whisper.cases_total, 1u);
  AppleSpeechBackendTotals unsupported;
  unsupported.cases_total = 4;
  EXPECT_EQ(report->totals.speech_transcriber, unsupported);
  EXPECT_EQ(report->totals.parakeet, unsupported);
}

TEST_F(AppleSpeechRun, FailuresEndTheRunOrStayInTheirCase) {
  struct Case {
    const char* name;
    std::optional<std::string> corpus;  // none: no corpus file at all
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no corpus file", std::nullopt, "I/O error: No such file or directory (os error 2)"},
      {"empty corpus", "[]", "I/O error: apple-speech benchmark corpus is empty"},
      {"not JSON", "[{", "I/O error: EOF while parsing an object at line 1 column 2"},
      {"missing audio path", R"([{"id": "a"}])", "I/O error: missing field `audioPath` at line 1 column 12"},
      {"unreadable reference", R"([{"id": "a", "audioPath": "clips/a.wav", "referencePath": "refs/none.txt"}])",
       "I/O error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(corpus);
    if (c.corpus) write(corpus, *c.corpus);
    int probes = 0;
    BenchmarkServices services;
    services.probe = [&] {
      ++probes;
      return transcribe::apple_speech::probe_capabilities();
    };
    auto report = run_benchmark_corpus(corpus, config, services);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), c.error);
    EXPECT_EQ(probes, c.name == std::string("unreadable reference") ? 1 : 0);
  }

  write(corpus, R"([{"id": "a", "audioPath": "clips/a.wav"}, {"id": "b", "audioPath": "clips/gone.wav"}])");
  // The probe's failure ends the run before any case.
  ScriptedPlatform platform;
  auto probe_failed =
      run_benchmark_corpus(corpus, config, {platform.transcriber(), [] {
                                              return std::expected<AppleSpeechCapabilityReport, IoError>(
                                                  std::unexpected(IoError(IoErrorKind::Other, "probe broke")));
                                            }});
  ASSERT_FALSE(probe_failed);
  EXPECT_EQ(probe_failed.error().text(), "I/O error: probe broke");
  EXPECT_TRUE(platform.calls.empty());

  // A platform call that fails ends the run at its case.
  platform.answers = {answer(1, "x"), answer(1, "x"), answer(1, "x"),
                      std::unexpected(IoError(IoErrorKind::Other, "apple speech helper failed: boom"))};
  auto helper_failed = run_benchmark_corpus(corpus, config, {platform.transcriber(), {}});
  ASSERT_FALSE(helper_failed);
  EXPECT_EQ(helper_failed.error().text(), "I/O error: apple speech helper failed: boom");

  // A missing model is Whisper's error in every case, and the run goes on.
  config.transcription.model = "absent";
  auto no_model = run_benchmark_corpus(corpus, config);
  ASSERT_TRUE(no_model) << no_model.error().text();
  EXPECT_EQ(no_model->cases[0].whisper.status, "error");
  EXPECT_EQ(no_model->totals.whisper.cases_succeeded, 0u);
  EXPECT_FALSE(no_model->totals.whisper.average_elapsed_ms);
}

}  // namespace
}  // namespace orvane::research::apple_speech
