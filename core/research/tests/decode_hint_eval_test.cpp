// The evaluation run over a scripted transcriber, and the clip cut through fake ffmpeg
// programs: argument forms, budgets, refusals and the temporary folder's removal.
#include "orvane/research/decode_hint_eval.hpp"

#include <gtest/gtest.h>

#include <map>

#include "decode_hint_eval_seams.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::research::autoresearch {
namespace {

using orvane::test_support::ScopedEnv;
using orvane::test_support::TempDir;
using orvane::test_support::write_script;
using orvane::test_support::write_text;

// What the scripted engine was asked: the audio, whether hints were admitted, and the
// prompt phrases.
struct Call {
  fs::path audio;
  bool hinted = false;
  std::vector<std::string> phrases;
  std::string engine;
};

// Transcripts keyed by audio path and by whether the hints admitted anything.
struct Scripted {
  std::map<std::pair<std::string, bool>, std::string> texts;
  std::vector<Call> calls;

  EvalTranscriber transcriber() {
    return [this](const fs::path& audio, note::markdown::ContentType, const config::Config& config,
                  const transcribe::DecodeHints& hints) -> std::expected<transcribe::BatchTranscript, TranscribeError> {
      const bool hinted = !hints.phrases.empty() || !hints.secondary_phrases.empty();
      calls.push_back({audio, hinted, hints.prompt_phrases(), config.transcription.engine});
      const auto it = texts.find({audio.string(), hinted});
      if (it == texts.end()) return std::unexpected(TranscribeError(TranscribeError::EmptyAudio{}));
      return transcribe::BatchTranscript{it->second, {}, {}, {}};
    };
  }
};

class DecodeHintEvalRun : public ::testing::Test {
 protected:
  fs::path corpus(const std::string& text) {
    const fs::path p = dir_ / "corpus.json";
    write_text(p, text);
    return p;
  }
  TempDir dir_;
  Scripted engine_;
};

TEST_F(DecodeHintEvalRun, ScoresBothTranscriptsOfEveryCase) {
  engine_.texts = {{{"a.wav", false}, "[0:00] Hi Dayna, welcome"},
                   {{"a.wav", true}, "[0:00] Hi Dana Smith, welcome"},
                   {{"b.wav", false}, "the Zephyr plan"},
                   {{"b.wav", true}, "the zephyr plan"}};
  const auto path = corpus(R"([
    {"id": "a", "audio_path": "a.wav", "content_type": "memo", "reference_text": "hi dana smith, welcome",
     "attendees": ["Dana Smith"], "require_hinted_terms": ["Dana Smith"], "forbid_hinted_terms": ["Dayna"]},
    {"id": "b", "audio_path": "b.wav", "content_type": "note", "reference_text": "The Zephyr plan",
     "extra_priority_hints": ["Project Zephyr"], "require_hinted_terms": ["Roadmap"], "max_wer_regression": 0}
  ])");
  const auto report = run_decode_hint_eval_corpus(path, {}, engine_.transcriber());
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->corpus_path, path);
  ASSERT_EQ(report->cases.size(), 2u);
  const auto& a = report->cases[0];
  EXPECT_EQ(a.engine, "auto");
  EXPECT_DOUBLE_EQ(a.baseline.wer, 0.5);  // "dana" and "smith," against "dayna,"

  EXPECT_DOUBLE_EQ(a.candidate.wer, 0.0);
  EXPECT_EQ(a.candidate.text, "hi dana smith, welcome");
  EXPECT_EQ(a.baseline.forbidden_hits, std::vector<std::string>{"Dayna"});
  EXPECT_EQ(a.status, "pass");
  ASSERT_FALSE(a.hint_debug.priority_phrases.empty());
  EXPECT_EQ(a.hint_debug.priority_phrases.front(), "Dana Smith");
  const auto& b = report->cases[1];
  EXPECT_EQ(b.hint_debug.requested_priority_candidates.back().phrase, "Project Zephyr");
  EXPECT_EQ(b.failure_reasons, std::vector<std::string>{"missing required hinted term 'Roadmap'"});
  EXPECT_EQ(report->failure_messages, std::vector<std::string>{"b missing required hinted term 'Roadmap'"});
  EXPECT_EQ(report->totals.cases_total, 2u);
  EXPECT_EQ(report->totals.cases_failed, 1u);
  EXPECT_EQ(report->totals.improved_cases, 1u);
  EXPECT_NE(report->generated_at.find("+00:00"), std::string::npos);
  // Baseline before candidate, case after case.
  ASSERT_EQ(engine_.calls.size(), 4u);
  EXPECT_FALSE(engine_.calls[0].hinted);
  EXPECT_TRUE(engine_.calls[1].hinted);
  EXPECT_EQ(engine_.calls[2].audio, fs::path("b.wav"));
}

TEST_F(DecodeHintEvalRun, HintInputsFollowTheCaseFlags) {
  engine_.texts = {{{"a.wav", false}, "x"}, {{"a.wav", true}, "x"}};
  struct Row {
    std::string name;
    std::string fields;
    std::optional<std::string> override_engine;
    std::vector<std::string> phrases;
    std::string engine;
  };
  const std::vector<Row> rows = {
      {"context withheld", R"("title": "Quarterly Zephyr Review", "disable_context_hints": true)", {}, {}, "auto"},
      {"parakeet drops extra context",
       R"("engine": "parakeet", "extra_context_hints": ["Acme Widgets"],
        "extra_priority_hints": ["Project Zephyr"])",
       {},
       {"Project Zephyr"},
       "parakeet"},
      {"unless forced",
       R"("engine": "parakeet", "extra_context_hints": ["Acme Widgets"],
        "force_extra_context_hints_for_decode": true)",
       {},
       {"Acme Widgets"},
       "parakeet"},
      {"the override wins",
       R"("engine": "parakeet", "extra_context_hints": ["Acme Widgets"])",
       "whisper",
       {"Acme Widgets"},
       "whisper"},
      {"extras disabled",
       R"("extra_priority_hints": ["Project Zephyr"], "disable_extra_priority_hints": true)",
       {},
       {},
       "auto"},
  };
  for (const auto& row : rows) {
    engine_.calls.clear();
    const auto path = corpus(R"([{"id": "c", "audio_path": "a.wav", "content_type": "memo", "reference_text": "x", )" +
                             row.fields + "}]");
    const auto report = run_decode_hint_eval_corpus(path, {row.override_engine}, engine_.transcriber());
    ASSERT_TRUE(report) << row.name << ": " << report.error().text();
    EXPECT_EQ(report->cases[0].engine, row.engine) << row.name;
    EXPECT_EQ(report->cases[0].hint_debug.whisper_prompt_phrases, row.phrases) << row.name;
    ASSERT_EQ(engine_.calls.size(), 2u);
    EXPECT_EQ(engine_.calls[1].engine, row.engine) << row.name;
    EXPECT_TRUE(engine_.calls[0].phrases.empty()) << row.name;
  }
}

TEST_F(DecodeHintEvalRun, FailuresEndTheRunWithoutAReport) {
  engine_.texts = {{{"a.wav", false}, "x"}, {{"a.wav", true}, "x"}};
  struct Row {
    std::string corpus;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"[]", "I/O error: decode-hint eval corpus is empty"},
      {R"({"id": "a", "audio_path": "a.wav"})", "at line 1 column"},
      {R"([{"audio_path": "a.wav"}])", "missing field `id`"},
      {R"([{"id": "c", "audio_path": "a.wav", "reference_text": "   "}])", "c missing reference_text/reference_path"},
      {R"([{"id": "c", "audio_path": "a.wav", "reference_path": "/nonexistent/ref.txt"}])", "I/O error: "},
      {R"([{"id": "c", "audio_path": "a.wav", "reference_text": "x", "audio_start_secs": -1}])",
       "c audio_start_secs must be finite and non-negative"},
      {R"([{"id": "c", "audio_path": "a.wav", "reference_text": "x", "audio_duration_secs": 0}])",
       "c audio_duration_secs must be finite and positive"},
      {R"([{"id": "c", "audio_path": "/orvane-private-audio/1.wav", "reference_text": "x"}])",
       "unsupported audio format: private audio tokens require the typed authorized entry point"},
      {R"([{"id": "c", "audio_path": "a.wav", "reference_text": "x", "vocabulary_entries": [{"kind": "person"}]}])",
       "I/O error: c invalid vocabulary entries: "},
      {R"([{"id": "c", "audio_path": "missing.wav", "reference_text": "x"}])", "empty"},
  };
  for (const auto& row : rows) {
    const auto report = run_decode_hint_eval_corpus(corpus(row.corpus), {}, engine_.transcriber());
    ASSERT_FALSE(report) << row.corpus;
    EXPECT_NE(report.error().text().find(row.message), std::string::npos)
        << row.corpus << " -> " << report.error().text();
  }
  EXPECT_FALSE(run_decode_hint_eval_corpus(dir_ / "absent.json", {}, engine_.transcriber()));

  // The second case's missing reference comes after the first was fully transcribed.
  engine_.calls.clear();
  const auto late = run_decode_hint_eval_corpus(
      corpus(R"([{"id": "one", "audio_path": "a.wav", "reference_text": "x"}, {"id": "two", "audio_path": "a.wav"}])"),
      {}, engine_.transcriber());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "I/O error: two missing reference_text/reference_path");
  EXPECT_EQ(engine_.calls.size(), 2u);
}

TEST_F(DecodeHintEvalRun, ReferenceFromAFile) {
  engine_.texts = {{{"a.wav", false}, "one two"}, {{"a.wav", true}, "one two"}};
  write_text(dir_ / "ref.txt", "[0:00] One\n[0:01] two\n");
  const auto report = run_decode_hint_eval_corpus(
      corpus(R"([{"id": "c", "audio_path": "a.wav", "reference_text": " ", "reference_path": ")" +
             (dir_ / "ref.txt").string() + "\"}]"),
      {}, engine_.transcriber());
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_DOUBLE_EQ(report->cases[0].baseline.wer, 0.0);
}

// A meeting's transcript is relabelled only when the hints admitted something.
TEST(DecodeHintEvalClip, SelfNameOnlyWithAdmittedHints) {
  Scripted engine;
  const std::string heard = "[SPEAKER_0 0:01] Hey, this is Dayna from sales";
  engine.texts = {{{"m.wav", false}, heard}, {{"m.wav", true}, heard}};
  DecodeHintEvalCase c;
  c.id = "m";
  c.audio_path = "m.wav";
  c.attendees = {"Dana", "Lee"};
  config::Config config;
  config.identity.name = "Dana";
  config.identity.aliases = {"Dayna"};
  const auto hinted = transcribe::DecodeHints::from_typed_candidates(
      {{"Dana Smith", transcribe::DecodeHintOrigin{transcribe::DecodeHintOrigin::Kind::Identity}}}, {});
  const auto bare = extract_eval_clip(c, config, {}, engine.transcriber());
  const auto with_hints = extract_eval_clip(c, config, hinted, engine.transcriber());
  ASSERT_TRUE(bare && with_hints);
  EXPECT_EQ(bare->text, heard);
  EXPECT_EQ(with_hints->text, "[SPEAKER_0 0:01] Hey, this is Dana from sales");
  c.content_type = note::markdown::ContentType::Memo;
  EXPECT_EQ(extract_eval_clip(c, config, hinted, engine.transcriber())->text, heard);
}

class DecodeHintEvalFfmpeg : public ::testing::Test {
 protected:
  DecodeHintEvalFfmpeg()
      : tmp_("TMPDIR", (dir_ / "tmp").string()), ffmpeg_("ORVANE_FFMPEG", (dir_ / "ffmpeg").string()) {
    fs::create_directories(dir_ / "tmp");
  }
  // A fake ffmpeg that records its arguments, one a line, then runs `body`.
  void fake(const std::string& body) {
    write_script(dir_ / "ffmpeg",
                 "for a in \"$@\"; do echo \"$a\"; done > '" + (dir_ / "args").string() + "'\n" + body);
  }
  std::vector<std::string> args() {
    std::vector<std::string> out;
    std::istringstream in(orvane::test_support::read_text(dir_ / "args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool clip_folders_left() {
    for (const auto& e : fs::directory_iterator(dir_ / "tmp"))
      if (e.path().filename().string().starts_with("orvane-decode-hint-eval-")) return true;
    return false;
  }
  DecodeHintEvalCase clip_case(std::optional<double> start, std::optional<double> duration) {
    DecodeHintEvalCase c;
    c.id = "c";
    c.audio_path = "-i.wav";  // would be an option if handed over as it is
    c.content_type = note::markdown::ContentType::Memo;
    c.audio_start_secs = start;
    c.audio_duration_secs = duration;
    return c;
  }
  TempDir dir_;
  ScopedEnv tmp_;
  ScopedEnv ffmpeg_;
  Scripted engine_;
};

TEST_F(DecodeHintEvalFfmpeg, CutsTheStretchAsAPlainFile) {
  // The clip is the last argument, after "file:".
  fake("for last; do :; done\nprintf RIFF > \"${last#file:}\"");
  fs::path seen;
  const auto transcriber =
      [&](const fs::path& audio, note::markdown::ContentType, const config::Config&,
          const transcribe::DecodeHints&) -> std::expected<transcribe::BatchTranscript, TranscribeError> {
    seen = audio;
    EXPECT_EQ(orvane::test_support::read_text(audio), "RIFF");
    return transcribe::BatchTranscript{"clip text", {}, {}, {}};
  };
  const auto result = extract_eval_clip(clip_case({}, 5), {}, {}, transcriber);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->text, "clip text");
  const std::vector<std::string> expected = {"-nostdin",
                                             "-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-y",
                                             "-protocol_whitelist",
                                             "file,pipe",
                                             "-ss",
                                             "0.000",
                                             "-t",
                                             "5.000",
                                             "-i",
                                             "file:" + (fs::current_path() / "-i.wav").string(),
                                             "-ac",
                                             "1",
                                             "-ar",
                                             "16000",
                                             "file:" + seen.string()};
  EXPECT_EQ(args(), expected);
  EXPECT_TRUE(seen.parent_path().filename().string().starts_with("orvane-decode-hint-eval-")) << seen;
  EXPECT_FALSE(clip_folders_left());

  ASSERT_TRUE(extract_eval_clip(clip_case(12.5, 2.25), {}, {}, transcriber));
  EXPECT_EQ(args()[8], "12.500");
  EXPECT_EQ(args()[10], "2.250");
}

TEST_F(DecodeHintEvalFfmpeg, FailuresLeaveNoFolderAndNameTheCase) {
  fake("echo '  boom  ' >&2\nexit 3");
  const auto failed = extract_eval_clip(clip_case(1, 2), {}, {}, engine_.transcriber());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "I/O error: c ffmpeg clip extraction failed: boom");
  EXPECT_FALSE(clip_folders_left());

  // The start is checked before the missing duration; nothing runs for either.
  fs::remove(dir_ / "args");
  struct Row {
    std::optional<double> start, duration;
    std::string message;
  };
  const std::vector<Row> rows = {
      {-1, {}, "c audio_start_secs must be finite and non-negative"},
      {std::numeric_limits<double>::infinity(), 1, "c audio_start_secs must be finite and non-negative"},
      {2, {}, "c audio_duration_secs is required when clipping eval audio"},
      {{}, 0, "c audio_duration_secs must be finite and positive"},
      {{}, std::numeric_limits<double>::quiet_NaN(), "c audio_duration_secs must be finite and positive"},
  };
  for (const auto& row : rows) {
    const auto r = extract_eval_clip(clip_case(row.start, row.duration), {}, {}, engine_.transcriber());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "I/O error: " + row.message);
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));

  ScopedEnv no_ffmpeg("ORVANE_FFMPEG", (dir_ / "absent-ffmpeg").string());
  const auto unresolved = extract_eval_clip(clip_case(0, 1), {}, {}, engine_.transcriber());
  ASSERT_FALSE(unresolved);
  EXPECT_NE(unresolved.error().text().find("c could not resolve ffmpeg for eval clip: "), std::string::npos)
      << unresolved.error().text();
  EXPECT_FALSE(clip_folders_left());
}

TEST_F(DecodeHintEvalFfmpeg, PrivateAudioNeverReachesFfmpeg) {
  fake("exit 0");
  DecodeHintEvalCase c = clip_case(0, 1);
  c.audio_path = "/orvane-private-audio/abc.wav";
  const auto refused = extract_eval_clip(c, {}, {}, engine_.transcriber());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "unsupported audio format: private audio tokens require the typed authorized entry point");
  EXPECT_FALSE(fs::exists(dir_ / "args"));
  EXPECT_FALSE(clip_folders_left());
}

TEST_F(DecodeHintEvalFfmpeg, AHungFfmpegIsKilledAtItsBudget) {
  fake("exec sleep 600");
  base::util::ScopedSwap<std::chrono::nanoseconds> shorter(clip_budget_base_slot(), std::chrono::seconds(1));
  const auto hung = extract_eval_clip(clip_case(0, 0.5), {}, {}, engine_.transcriber());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "I/O error: c ffmpeg clip extraction failed: timed out after 1 s");
  EXPECT_FALSE(clip_folders_left());
}

}  // namespace
}  // namespace orvane::research::autoresearch
