// The Whisper pass through the real whisper.cpp on generated random-weight models:
// structure, never words. Post-processing and the stall guard run on synthetic input.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/decode.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "orvane/whisper_guard/engine_wait.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"
#include "whisper_test_model.hpp"

namespace orvane::transcribe {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::LogCapture;
using orvane::test_support::TempDir;

class RealWhisper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // A short text context: the random weights decode every window to its end otherwise.
    auto made = orvane::test_support::make_whisper_test_model(*dir_ / "ggml-test.bin", {.text_ctx = 64});
    ASSERT_TRUE(made) << made.error();
    made = orvane::test_support::make_whisper_test_model(*dir_ / "ggml-test-multi.bin",
                                                         {.multilingual = true, .text_ctx = 64});
    ASSERT_TRUE(made) << made.error();
    orvane::test_support::silero_model(*dir_ / "ggml-silero-v6.2.0.bin");
    orvane::test_support::speech_wav(*dir_ / "first.wav",
                                "Good morning everyone, thank you for joining the weekly planning meeting today.");
    orvane::test_support::speech_wav(*dir_ / "second.wav", "Let us start with the budget review for next quarter.");
    orvane::test_support::silence_wav(*dir_ / "pause.wav", 3.0);
    orvane::test_support::join_wavs({*dir_ / "first.wav", *dir_ / "pause.wav", *dir_ / "second.wav"},
                               *dir_ / "meeting.wav");
  }
  static void TearDownTestSuite() { delete dir_; }

  static config::Config config(const std::string& model, bool vad) {
    config::Config c;
    c.transcription.model_path = dir_->path();
    c.transcription.model = model;
    c.transcription.vad_model = vad ? "silero-v6.2.0" : "";
    return c;
  }
  static fs::path path(const std::string& name) { return *dir_ / name; }

  static TempDir* dir_;
  orvane::test_support::TempDir home_;
  orvane::test_support::ScopedEnv data_{"ORVANE_DATA_DIR", home_.path().string()};
  orvane::test_support::ScopedEnv trace_{"ORVANE_TRACE", "0"};
  // The generated model is so small that a second thread only waits for the first (a
  // barrier per graph node), and many test programs decode at once: one thread each.
  whisper_guard::params::ScopedThreadCount threads_{1};
};
TempDir* RealWhisper::dir_ = nullptr;

void expect_structure(const BatchTranscript& t) {
  static const std::regex line(R"(\[\d+:\d\d\] .+)");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < t.text.size()) {
    const auto end = t.text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "text must end in a line feed";
    lines.push_back(t.text.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(t.segments.size(), lines.size());
  for (const auto& s : t.segments) {
    EXPECT_LE(s.start_secs, s.end_secs);
    EXPECT_LE(s.start_secs, t.stats.audio_secs + 0.5);
  }
  const auto& st = t.stats;
  EXPECT_LE(st.after_no_speech, st.raw_segments);
  EXPECT_EQ(st.skipped_no_speech == 0 || st.rescued == 0, true);
  EXPECT_LE(st.after_trailing_trim, st.after_noise_markers + 1);
  EXPECT_EQ(st.final_words, count_words(t.text));
}

TEST_F(RealWhisper, EnglishModelWithoutVadTranscribesAWav) {
  LogCapture log("orvane_core::transcribe");
  const auto result = transcribe_with_engine(path("meeting.wav"), config("test", false), {});
  ASSERT_TRUE(result) << result.error().text();
  expect_structure(*result);
  EXPECT_GT(result->stats.audio_secs, 8.0);
  EXPECT_LT(result->stats.samples_after_strip, static_cast<std::uint64_t>(result->stats.audio_secs * 16000));
  EXPECT_EQ(log.count_containing("transcription complete"), 1u);
  EXPECT_EQ(log.count_containing("VAD model not found"), 0u);
}

TEST_F(RealWhisper, MultilingualModelDetectsALanguage) {
  const auto result = transcribe_with_engine(path("first.wav"), config("test-multi", true), {});
  ASSERT_TRUE(result) << result.error().text();
  expect_structure(*result);
  if (result->stats.raw_segments > 0) {
    EXPECT_TRUE(result->language.has_value());
  }
}

TEST_F(RealWhisper, OurVadPassDecodesWhatWhisperFullDecodes) {
  const config::Config c = config("test", true);
  auto ctx = load_whisper_model(c);
  ASSERT_TRUE(ctx) << ctx.error().text();
  auto samples = decode_audio_16k_mono(path("meeting.wav"), std::nullopt, false);
  ASSERT_TRUE(samples);

  std::vector<RawSegment> ours;
  base::util::ScopedSwap<RawSegmentsObserver> swap(raw_segments_observer(),
                                              [&](const std::vector<RawSegment>& raw) { ours = raw; });
  FilterStats stats;
  stats.audio_secs = samples->size() / 16000.0;
  stats.samples_after_strip = samples->size();
  ASSERT_TRUE(run_whisper_pass(*ctx, *samples, c, stats, false, {}));

  whisper_context* raw_ctx = whisper_init_from_file_with_params(path("ggml-test.bin").c_str(),
                                                                whisper_context_params_for_pellum());
  ASSERT_NE(raw_ctx, nullptr);
  const std::string vad = path("ggml-silero-v6.2.0.bin").string();
  auto params = whisper_guard::params::default_whisper_params(vad);
  ASSERT_TRUE(params);
  whisper_full_params& p = params->get();
  p.n_threads = whisper_guard::params::num_cpus();
  p.language = "en";
  p.token_timestamps = true;
  ASSERT_EQ(whisper_full(raw_ctx, p, samples->data(), static_cast<int>(samples->size())), 0);
  std::vector<RawSegment> theirs;
  for (int i = 0; i < whisper_full_n_segments(raw_ctx); ++i)
    theirs.push_back({whisper_full_get_segment_t0(raw_ctx, i), whisper_full_get_segment_t1(raw_ctx, i),
                      whisper_full_get_segment_text(raw_ctx, i), 0});
  whisper_free(raw_ctx);

  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].t0, theirs[i].t0) << i;
    EXPECT_EQ(ours[i].t1, theirs[i].t1) << i;
    EXPECT_EQ(ours[i].text, theirs[i].text) << i;
  }
}

// With voice activity the decoder sees only the speech; the caller still hears how far
// it has come in seconds of the recording, and last that the whole of it is done.
TEST_F(RealWhisper, ProgressIsToldInRecordingTimeThroughTheVoiceActivitySpans) {
  std::vector<std::pair<double, double>> heard;  // (done, total)
  DecodeHints hints;
  hints.progress = [&](double done, double total) { heard.emplace_back(done, total); };
  const auto result = transcribe_with_engine(path("meeting.wav"), config("test", true), hints);
  ASSERT_TRUE(result) << result.error().text();
  const double total = result->stats.audio_secs;
  ASSERT_GE(heard.size(), 2u);  // whisper.cpp's first window, then the end
  EXPECT_EQ(heard.front().first, 0.0);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_DOUBLE_EQ(heard[i].second, total) << i;
    EXPECT_LE(heard[i].first, total) << i;
    if (i > 0) {
      EXPECT_LE(heard[i - 1].first, heard[i].first) << i;
    }
  }
  EXPECT_EQ(heard.back(), std::make_pair(total, total));
}

TEST_F(RealWhisper, VadFindsSpeechOnBothSidesOfThePause) {
  auto samples = decode_audio_16k_mono(path("meeting.wav"), std::nullopt, false);
  ASSERT_TRUE(samples);
  auto params = whisper_guard::params::default_whisper_params(path("ggml-silero-v6.2.0.bin").string());
  const auto plan = plan_vad(*samples, path("ggml-silero-v6.2.0.bin"), params->get().vad_params);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_GE(plan->time_map.size(), 4u);
  // Recording times of speech starts: the first near the start, one after the pause.
  EXPECT_LT(plan->time_map.front().second, 100);
  EXPECT_GE(plan->time_map.back().second, 700);
  EXPECT_LT(plan->samples.size(), samples->size() - 2 * 16000);
}

TEST_F(RealWhisper, PureSilenceWithoutVadKeepsHalfASecond) {
  // Energy stripping keeps the first 500 ms of every silence, so even pure silence
  // reaches Whisper as a short pass rather than failing as empty audio.
  const auto result = transcribe_with_engine(path("pause.wav"), config("test", false), {});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->stats.samples_after_strip, 8000u);
  expect_structure(*result);
}

// Each pass looks at the machine again: a pass after load arrived waits passively
// though the one before it spun. The user's own OpenMP setting would decide instead.
TEST_F(RealWhisper, EachPassSettlesHowTheDecoderThreadsWait) {
  namespace ew = whisper_guard::engine_wait;
  std::optional<ew::Load> load;
  struct Reader {
    explicit Reader(std::optional<ew::Load>& load) { ew::testing::load_reader() = [&load] { return load; }; }
    ~Reader() { ew::testing::load_reader() = nullptr; }
  } const reader(load);
  if (ew::settle_for_decode() == ew::Wait::user) GTEST_SKIP() << "the environment chose the waiting";
  const struct {
    ew::Load load;
    ew::Wait wait;
  } passes[] = {{{.recent = 0.1, .running = 1, .allowed = 16}, ew::Wait::spin},
                {{.recent = 16.0, .running = 17, .allowed = 16}, ew::Wait::passive}};
  for (const auto& pass : passes) {
    load = pass.load;
    const auto result = transcribe_with_engine(path("first.wav"), config("test", false), {});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(ew::current(), pass.wait) << ew::name(pass.wait);
  }
}

TEST_F(RealWhisper, EmptyAudioBeforeAnyPass) {
  auto ctx = load_whisper_model(config("test", false));
  ASSERT_TRUE(ctx);
  const auto result = run_whisper_with_silence_handling(*ctx, {}, config("test", false), {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<TranscribeError::EmptyAudio>(result.error().value));
}

TEST_F(RealWhisper, MissingModelAfterDecoding) {
  config::Config c = config("absent", false);
  const auto result = transcribe_with_engine(path("first.wav"), c, {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<TranscribeError::ModelNotFound>(result.error().value));
  const auto bad_audio = transcribe_with_engine(path("nothing.wav"), c, {});
  ASSERT_FALSE(bad_audio);
  EXPECT_TRUE(std::holds_alternative<TranscribeError::Io>(bad_audio.error().value));
}

// A language whose C string would end early at the NUL fails the pass, with either kind
// of model: English-only models would otherwise ignore the setting and go on.
TEST_F(RealWhisper, NulByteInTheConfiguredLanguageFailsTheTranscription) {
  for (const char* model : {"test", "test-multi"}) {
    SCOPED_TRACE(model);
    config::Config c = config(model, false);
    c.transcription.language = std::string("en\0zz", 5);
    const auto result = transcribe_with_engine(path("first.wav"), c, {});
    ASSERT_FALSE(result);
    const auto* failed = std::get_if<TranscribeError::TranscriptionFailed>(&result.error().value);
    ASSERT_NE(failed, nullptr) << result.error().text();
    EXPECT_NE(result.error().text().find("the configured language contains a null byte"), std::string::npos)
        << result.error().text();
  }
}

TEST_F(RealWhisper, EngineFallbackWarnings) {
  struct Case {
    const char* engine;
    std::size_t unavailable, unknown;
  };
  const Case cases[] = {{"auto", 0, 0},   {"AUTO", 0, 0},      {"Sherpa", 1, 0}, {"PARAKEET", 1, 0},
                        {"apple-speech", 1, 0}, {"whisper", 0, 0}, {"Whisper", 0, 1}, {"whisper.cpp", 0, 1},
                        {"", 0, 1}};
  for (const Case& c : cases) {
    config::Config config = RealWhisper::config("absent", false);
    config.transcription.engine = c.engine;
    LogCapture log("orvane_core::transcribe");
    (void)transcribe_with_engine(path("nothing.wav"), config, {});
    EXPECT_EQ(log.count_containing("requested batch transcription engine is unavailable"), c.unavailable) << c.engine;
    EXPECT_EQ(log.count_containing("unknown transcription engine"), c.unknown) << c.engine;
  }
}

// ---- Synthetic ------------------------------------------------------------------------

RawSegment seg(std::int64_t t0, std::string text, float prob = 0.1f) { return {t0, t0 + 100, std::move(text), prob}; }

TEST(FinishPass, NoSpeechFilterAndRescue) {
  FilterStats stats;
  stats.audio_secs = 61;
  stats.samples_after_strip = 1;
  stats.raw_segments = 3;
  auto kept = finish_pass({seg(0, " hello "), seg(100, "noise", 0.81f), seg(200, "edge", 0.8f), seg(300, "   ")},
                          "en", stats);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "[0:00] hello\n[0:02] edge\n");
  EXPECT_EQ(kept->stats.skipped_no_speech, 1u);
  EXPECT_EQ(kept->stats.after_no_speech, 2u);
  EXPECT_EQ(kept->language, "en");

  auto rescued = finish_pass({seg(0, "a b", 0.9f), seg(6543, "c", 0.95f)}, std::nullopt, stats);
  ASSERT_TRUE(rescued);
  EXPECT_EQ(rescued->text, "[0:00] a b\n[1:05] c\n");
  EXPECT_EQ(rescued->stats.rescued, 2u);
  EXPECT_EQ(rescued->stats.skipped_no_speech, 0u);
  EXPECT_NE(rescued->stats.diagnosis().find("no_speech rescue: 2 segments saved (would have been blank)"),
            std::string::npos);

  EXPECT_FALSE(finish_pass({RawSegment{0, 1, std::nullopt, 0}}, std::nullopt, stats));
}

TEST(FinishPass, SegmentsFollowTheCleanedLines) {
  std::vector<RawSegment> raw;
  for (int i = 0; i < 5; ++i) raw.push_back(seg(i * 100, "Thank you."));
  raw.push_back(seg(900, "next topic"));
  FilterStats stats;
  stats.samples_after_strip = 1;
  stats.raw_segments = raw.size();
  const auto out = finish_pass(raw, std::nullopt, stats);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text,
            "[0:00] Thank you.\n[...] [repeated audio removed - 4 identical segments collapsed]\n[0:09] next topic\n");
  ASSERT_EQ(out->segments.size(), 3u);
  EXPECT_EQ(out->segments[1].text, "[...] [repeated audio removed - 4 identical segments collapsed]");
  EXPECT_EQ(out->segments[1].start_secs, 1.0);
  EXPECT_EQ(out->segments[2], (TimedSegment{9.0, 10.0, "next topic"}));
  EXPECT_EQ(out->stats.after_dedup, 3u);
  EXPECT_NE(out->stats.diagnosis().find("dedup: -3 → 3"), std::string::npos);
}

TEST(FinishPass, ZeroSegmentsDiagnosis) {
  FilterStats stats;
  stats.audio_secs = 12.34;
  stats.samples_after_strip = 5;
  LogCapture log("orvane_core::transcribe");
  const auto out = finish_pass({}, std::nullopt, stats);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "");
  EXPECT_EQ(out->stats.diagnosis(), "audio: 12.3s, whisper produced 0 segments");
  EXPECT_EQ(log.count_containing("all segments filtered out"), 0u);
  stats.samples_after_strip = 0;
  EXPECT_EQ(stats.diagnosis(), "audio: 12.3s, silence strip removed ALL audio");
  // A reused live transcript took none of the counts: it is named, not read as a loss.
  stats.live_reused = true;
  stats.final_words = 4;
  EXPECT_EQ(stats.diagnosis(), "audio: 12.3s, live transcript reused, final: 4 words");
}

TEST(Stamps, Table) {
  EXPECT_EQ(stamp(6543), "[1:05] ");
  EXPECT_EQ(stamp(99), "[0:00] ");
  EXPECT_EQ(stamp(390520), "[65:05] ");
}

TEST(WhisperLanguage, Table) {
  EXPECT_EQ(whisper_language(std::nullopt, true), "auto");
  EXPECT_EQ(whisper_language(std::string("es"), false), "en");
  EXPECT_EQ(whisper_language(std::string(" PT-BR "), true), "pt");
  EXPECT_EQ(whisper_language(std::string("zh_Hant"), true), "zh");
  EXPECT_EQ(whisper_language(std::string("Auto"), true), "auto");
  LogCapture log("orvane_core::transcribe");
  EXPECT_EQ(whisper_language(std::string("xx"), true), "auto");
  EXPECT_EQ(log.count_containing("unknown to Whisper"), 1u);
}

std::chrono::steady_clock::time_point fake_now;
std::chrono::steady_clock::time_point read_fake() { return fake_now; }

TEST(StallGuardTest, FiresOnceAfterTwentyMinutesWithoutProgress) {
  orvane::test_support::TempDir home;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  LogCapture log("orvane_core::transcribe");
  fake_now = {};
  StallGuard guard(&read_fake);
  fake_now += std::chrono::seconds(1000);
  guard.on_progress();
  fake_now += std::chrono::seconds(1199);
  EXPECT_FALSE(guard.should_abort());
  fake_now += std::chrono::seconds(1);
  EXPECT_TRUE(guard.should_abort());
  EXPECT_TRUE(guard.should_abort());
  EXPECT_TRUE(guard.fired());
  EXPECT_EQ(log.count_containing("whisper made no decoding progress; aborting the pass"), 1u);
  EXPECT_EQ(log.count_containing("running_secs=2200"), 1u);
}

}  // namespace
}  // namespace orvane::transcribe
