// The shadow comparison's word rules and similarity, and the runner on the Linux
// client and on a fake transcriber.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/apple_speech_shadow.hpp"
#include "apple_speech_worker.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::transcribe::apple_speech_shadow {
namespace {

PlatformOutcome text(std::string t) { return {std::nullopt, std::move(t)}; }

TEST(ShadowCompare, Table) {
  auto same = compare("[0:01] It's the END.", text("its the end"));
  EXPECT_TRUE(same.exact_match);
  EXPECT_EQ(same.similarity, 1.0f);
  EXPECT_EQ(compare("hello, world", text("hello world")).exact_match, true);
  EXPECT_EQ(compare("a b c", text("a b c d")).similarity, 0.75f);
  const auto none = compare("a b c", text("x y"));
  EXPECT_EQ(none.similarity, 0.0f);
  EXPECT_FALSE(none.exact_match);
  const auto third = compare("a b c", text("a x c"));
  EXPECT_EQ(static_cast<double>(*third.similarity), 0.6666666269302368);
  const auto empty = compare("a b", text("   "));
  EXPECT_EQ(empty.outcome, ShadowOutcome::Empty);
  EXPECT_FALSE(empty.similarity);
  EXPECT_EQ(compare("[unclosed words here", text("x")).whisper_words, 0u);
  const auto failed = compare("a", {ShadowAppleError::SpeechError, std::nullopt});
  EXPECT_EQ(failed.outcome, ShadowOutcome::Failed);
  EXPECT_EQ(error_name(*failed.apple_error), "speech_error");
  EXPECT_EQ(compare("a bb", text("a")).whisper_chars, 4u);
}

class ShadowRunnerTest : public ::testing::Test {
 protected:
  void wait_idle() {
    for (int i = 0; i < 500 && SHADOW_ADMISSION.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  orvane::test_support::TempDir home_;
  orvane::test_support::ScopedEnv data_{"ORVANE_DATA_DIR", home_.path().string()};
  config::Config config_;
};

TEST_F(ShadowRunnerTest, OnLinuxTheFirstComparisonDisablesTheShadow) {
  auto runner = spawn_live_shadow_runner(config_, "standalone");
  ASSERT_TRUE(runner);
  EXPECT_FALSE(runner->try_submit(std::vector<float>(15'999, 0.1f), "a b"));
  EXPECT_TRUE(runner->try_submit(std::vector<float>(16'000, 0.1f), "a b"));
  wait_idle();
  EXPECT_EQ(runner->health(), 2);
  EXPECT_FALSE(runner->try_submit(std::vector<float>(16'000, 0.1f), "a b"));
  const std::string log = orvane::test_support::read_text(base::logging::log_path());
  // The worker answers, without a recognizer: an unsupported runtime is a speech error.
  EXPECT_NE(log.find("\"apple_error\":\"speech_error\""), std::string::npos);
  EXPECT_NE(log.find("\"outcome\":\"failed\""), std::string::npos);
}

TEST_F(ShadowRunnerTest, OneUtteranceInFlightInTheWholeProcess) {
  std::atomic<bool> release{false};
  Transcriber slow = [&](std::vector<float>, std::optional<std::string>) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    apple_speech::AppleSpeechTranscriptionResult r;
    r.runtime_supported = true;
    r.transcript = "a b";
    return std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError>(r);
  };
  auto first = spawn_live_shadow_runner(config_, "standalone", slow);
  auto second = spawn_live_shadow_runner(config_, "recording-sidecar", slow);
  EXPECT_TRUE(first->try_submit(std::vector<float>(16'000, 0.1f), "a b"));
  EXPECT_FALSE(first->try_submit(std::vector<float>(16'000, 0.1f), "a b"));
  EXPECT_FALSE(second->try_submit(std::vector<float>(16'000, 0.1f), "a b"));
  release = true;
  wait_idle();
  EXPECT_EQ(first->health(), 1);
}

TEST_F(ShadowRunnerTest, UnsupportedRuntimeDisables) {
  Transcriber unsupported = [](std::vector<float>, std::optional<std::string>) {
    return std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError>(
        apple_speech::AppleSpeechTranscriptionResult{});
  };
  auto runner = spawn_live_shadow_runner(config_, "standalone", unsupported);
  EXPECT_TRUE(runner->try_submit(std::vector<float>(16'000, 0.1f), "a"));
  wait_idle();
  EXPECT_EQ(runner->health(), 2);
}

TEST(AppleSpeechWorker, BudgetsThenTheWorker) {
  using apple_speech_worker::AppleSpeechMode;
  auto call = [](std::vector<float> s, std::optional<std::string_view> locale = std::nullopt) {
    auto r = apple_speech_worker::transcribe_pcm(std::move(s), locale, AppleSpeechMode::Speech, true);
    return r ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(call({}), "Apple Speech private audio exceeded its finite utterance budget");
  EXPECT_EQ(call(std::vector<float>(9'600'001, 0.0f)), "Apple Speech private audio exceeded its finite utterance budget");
  EXPECT_EQ(call({0.0f, std::nanf("")}), "Apple Speech private audio exceeded its finite utterance budget");
  const std::string long_locale(5000, 'x');
  EXPECT_EQ(call({0.1f}, long_locale), "Apple Speech request metadata exceeded its byte budget");
  // Past its budgets a request reaches the worker, which has no recognizer here.
  EXPECT_EQ(call({0.1f}), "ok");
}

}  // namespace
}  // namespace orvane::transcribe::apple_speech_shadow
