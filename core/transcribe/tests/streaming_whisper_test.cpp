// The incremental decoder on a random-weight model: when passes run and what they
// decode, repeated partials, the final pass, failures and their log rule, and two
// decoders sharing one model context on two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "log_capture.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/transcribe/streaming_whisper.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "orvane/test_support/env.hpp"
#include "whisper_test_model.hpp"

namespace orvane {
namespace {

using namespace transcribe::streaming_whisper;
using orvane::test_support::TempDir;

// A tone with a little noise: the random model turns any sound into some tokens.
std::vector<float> tone(std::size_t n, float hz = 440.0f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = 0.3f * std::sin(6.2831853f * hz * static_cast<float>(i) / 16000.0f) +
             0.05f * std::sin(static_cast<float>(i * i % 977));
  return out;
}

class StreamingWhisperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto made = orvane::test_support::make_whisper_test_model(*dir_ / "ggml-test.bin", {});
    ASSERT_TRUE(made) << made.error();
    transcribe::route_whisper_logs();
    context_ = new transcribe::WhisperContext(
        whisper_init_from_file_with_params((*dir_ / "ggml-test.bin").c_str(),
                                           transcribe::whisper_context_params_for_pellum()),
        &whisper_free);
    ASSERT_TRUE(*context_);
  }
  static void TearDownTestSuite() {
    delete context_;
    delete dir_;
  }
  static StreamingWhisper decoder(std::vector<float> samples = {}) {
    StreamingWhisper d("en", std::move(samples));
    d.threads = 1;
    return d;
  }
  static TempDir* dir_;
  static transcribe::WhisperContext* context_;
  TempDir home_;
  orvane::test_support::ScopedEnv data_{"ORVANE_DATA_DIR", home_.path().string()};
  // A model this small decodes fastest on one thread: more only wait for each other.
  whisper_guard::params::ScopedThreadCount threads_{1};
};
TempDir* StreamingWhisperTest::dir_ = nullptr;
transcribe::WhisperContext* StreamingWhisperTest::context_ = nullptr;

TEST_F(StreamingWhisperTest, PassesRunEveryTwoSecondsOverTheNewestWindow) {
  auto d = decoder();
  const auto audio = tone(660'000);
  std::span<const float> all(audio);
  EXPECT_FALSE(d.feed(all.subspan(0, 31'999), *context_));
  auto first = d.feed(all.subspan(31'999, 1), *context_);
  ASSERT_TRUE(first) << "the random model gave no text";
  EXPECT_DOUBLE_EQ(first->audio_secs, 2.0);
  EXPECT_FALSE(first->is_final);
  EXPECT_EQ(first->language, "en");
  EXPECT_EQ(d.last_text(), first->text);

  auto started = decoder(tone(20'000));
  auto partial = started.feed(all.subspan(0, 32'000), *context_);
  ASSERT_TRUE(partial);
  EXPECT_DOUBLE_EQ(partial->audio_secs, 52'000 / 16'000.0);

  // Past 30 s a partial decodes the newest 480,000 samples only.
  auto long_one = decoder(tone(568'000));
  auto windowed = long_one.feed(all.subspan(0, 32'000), *context_);
  ASSERT_TRUE(windowed);
  EXPECT_DOUBLE_EQ(windowed->audio_secs, 30.0);
  EXPECT_EQ(long_one.buffer().size(), 600'000u);
}

TEST_F(StreamingWhisperTest, ARepeatedPartialIsSuppressedButTheFinalIsNot) {
  auto d = decoder(tone(32'000));
  auto first = run_pass(d, *context_, false);
  ASSERT_TRUE(first);
  EXPECT_FALSE(run_pass(d, *context_, false));
  auto final_pass = run_pass(d, *context_, true);
  ASSERT_TRUE(final_pass);
  EXPECT_TRUE(final_pass->is_final);
  EXPECT_EQ(final_pass->text, first->text);
}

TEST_F(StreamingWhisperTest, UtterancesUnderOneSecondAreNotDecoded) {
  EXPECT_FALSE(transcribe_utterance({}, *context_, "en", nullptr, false));
  EXPECT_FALSE(transcribe_utterance(tone(15'999), *context_, "en", nullptr, false));
  auto done = transcribe_utterance(tone(16'000), *context_, "en", nullptr, true);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->is_final);
  EXPECT_DOUBLE_EQ(done->audio_secs, 1.0);
}

TEST_F(StreamingWhisperTest, FailuresWarnCountAndStopNothing) {
  orvane::test_support::LogCapture log("orvane_core::streaming_whisper");
  const auto before = failure_count();
  // An aborted pass gives nothing and is no failure: it was stopped on purpose.
  auto abort = std::make_shared<std::atomic<bool>>(true);
  EXPECT_FALSE(transcribe_utterance(tone(32'000), *context_, "en", abort, false));
  EXPECT_EQ(failure_count(), before);
  auto nul = decoder(tone(32'000));
  nul.initial_prompt = std::string("a\0b", 3);
  EXPECT_FALSE(run_pass(nul, *context_, true));
  EXPECT_EQ(failure_count(), before + 1);
  EXPECT_EQ(log.count_containing("warning streaming whisper failed: "), 1u);
  EXPECT_EQ(log.count_containing("A null byte was detected in a user-provided string. Index: 1"), 1u);
  // The counter alone decides which failures reach the step log.
  for (std::uint64_t n : {1, 10, 100, 1000, 2000, 7000}) EXPECT_TRUE(failure_is_logged(n)) << n;
  for (std::uint64_t n : {0, 2, 9, 11, 101, 999, 1001, 1500}) EXPECT_FALSE(failure_is_logged(n)) << n;
}

TEST_F(StreamingWhisperTest, TwoDecodersShareOneContext) {
  std::optional<StreamingTranscript> a, b;
  std::thread ta([&] {
    auto d = decoder(tone(32'000, 300.0f));
    d.threads = 1;
    a = run_pass(d, *context_, true);
  });
  std::thread tb([&] {
    auto d = decoder(tone(48'000, 600.0f));
    d.threads = 1;
    b = run_pass(d, *context_, true);
  });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  EXPECT_DOUBLE_EQ(a->audio_secs, 2.0);
  EXPECT_DOUBLE_EQ(b->audio_secs, 3.0);
}

// One thread's kept state decodes each pass as a fresh one would: after other audio,
// after an aborted pass, with the language found out, and over a second context.
TEST_F(StreamingWhisperTest, AKeptStateDecodesAsAFreshStateDoes) {
  struct Case {
    std::vector<float> audio;
    std::optional<std::string> language;
    bool aborted = false;
  };
  const std::vector<Case> cases = {{tone(32'000, 300.0f), "en"}, {tone(48'000, 600.0f), "en"},
                                   {tone(40'000, 450.0f), "en", true}, {tone(32'000, 300.0f), std::nullopt},
                                   {tone(32'000, 300.0f), "en"}};
  PassState kept;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    auto abort = std::make_shared<std::atomic<bool>>(c.aborted);
    const auto fresh = transcribe_utterance(c.audio, *context_, c.language, abort, true);
    const auto again = transcribe_utterance(c.audio, *context_, c.language, abort, true, &kept);
    ASSERT_EQ(fresh.has_value(), !c.aborted);
    ASSERT_EQ(again.has_value(), fresh.has_value());
    if (!fresh) continue;
    EXPECT_EQ(again->text, fresh->text);
    EXPECT_EQ(again->language, fresh->language);
  }

  whisper_state* const first = kept.for_context(*context_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(kept.for_context(*context_), first) << "one state for every pass over one context";
  transcribe::WhisperContext other(whisper_init_from_file_with_params((*dir_ / "ggml-test.bin").c_str(),
                                                                      transcribe::whisper_context_params_for_pellum()),
                                   &whisper_free);
  ASSERT_TRUE(other);
  const auto fresh = transcribe_utterance(cases[1].audio, other, "en", nullptr, true);
  const auto again = transcribe_utterance(cases[1].audio, other, "en", nullptr, true, &kept);
  ASSERT_TRUE(fresh && again);
  EXPECT_EQ(again->text, fresh->text);
}

}  // namespace
}  // namespace orvane
