// An utterance's decoder text to its result, and its recovery recording settled.
#include "orvane/dictation_session/result.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::dictation_session {
namespace result_tests {

namespace fs = std::filesystem;

TEST(DictationResultTest, DecoderLinesCollapseToOneLine) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"[00:00:00.000 --> 00:00:02.000]  hello there\n[00:00:02.000 --> 00:00:03.000] world", "hello there world"},
      {"[00:00:01.000] ", std::nullopt},
      {"ends with a bracket]", "ends with a bracket]"},
      {"  \n\n  ", std::nullopt},
      {"one ] two ] three", "two ] three"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(collapse_transcript_lines(text), want) << text;
}

TEST(DictationResultTest, NothingUsableGivesNoResultAndTheEngineNamesTheModel) {
  config::Config config;
  EXPECT_FALSE(prepare_result("   ", DictationFinalBackend::Whisper, config, DictationTargetKind::chat, 1.0));
  EXPECT_FALSE(prepare_result("(laughs)", DictationFinalBackend::Whisper, config, DictationTargetKind::chat, 1.0));
  config.dictation.model = "small";
  config.dictation.destination = "stdout";
  auto result = prepare_result("  hello world ", DictationFinalBackend::Whisper, config,
                               DictationTargetKind::email_document, 3.25);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->raw_text, "hello world");
  EXPECT_EQ(result->text, "Hello world");
  EXPECT_EQ(result->engine, "whisper:small");
  EXPECT_EQ(result->model, "small");
  EXPECT_EQ(result->destination, "stdout");
  EXPECT_EQ(result->duration_secs, 3.25);
  EXPECT_EQ(result->target_kind, DictationTargetKind::email_document);
  EXPECT_FALSE(result->daily_note_logged);
}

TEST(DictationResultTest, DisfluenciesStayForTheJoinedTextWhenAccumulating) {
  config::Config config;
  config.dictation.accumulate = true;
  const std::string said = "meet on monday, actually tuesday";
  const auto kept = prepare_result(said, DictationFinalBackend::Whisper, config, DictationTargetKind::chat, 1.0);
  config.dictation.accumulate = false;
  const auto removed = prepare_result(said, DictationFinalBackend::Whisper, config, DictationTargetKind::chat, 1.0);
  ASSERT_TRUE(kept && removed);
  EXPECT_NE(kept->text, removed->text);
}

TEST(DictationResultTest, EveryBackendSettingDecodesWithWhisper) {
  config::Config config;
  for (const char* backend : {"whisper", "parakeet", "Parakeet", "apple-speech", ""}) {
    config.dictation.backend = backend;
    EXPECT_EQ(dictation_final_backend(config), DictationFinalBackend::Whisper) << backend;
    EXPECT_EQ(config.dictation.backend, backend);
  }
}

TEST(DictationResultTest, LessThanOneSecondOrNoModelGivesNoFinalPass) {
  config::Config config;
  const std::vector<float> short_audio(15'999, 0.1f);
  EXPECT_FALSE(finalize_dictation_transcription(config, short_audio, nullptr));
  const std::vector<float> second(16'000, 0.1f);
  EXPECT_FALSE(finalize_dictation_transcription(config, second, nullptr));
}

TEST(DictationRecoverySettleTest, KeepFinishesDiscardRemovesAndClearsTheSlot) {
  test_support::TempDir tmp;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (tmp.path() / "data").string()};
  RecoveryPathSlot slot;
  for (const bool keep : {true, false}) {
    auto created = dictation::DictationRecoveryCapture::create();
    ASSERT_TRUE(created) << created.error().text();
    std::optional<dictation::DictationRecoveryCapture> capture(std::move(*created));
    const fs::path path = capture->path();
    slot.path = path;
    ASSERT_TRUE(capture->append_samples(std::vector<float>(16'000, 0.25f)));
    ASSERT_TRUE(settle_recovery_capture(capture, &slot, keep));
    EXPECT_FALSE(capture);
    EXPECT_EQ(fs::exists(path), keep);
    EXPECT_EQ(slot.path.has_value(), keep);
    if (keep) {
      EXPECT_EQ(fs::file_size(path), 32'044u);
    }
    // Settled already: nothing more happens.
    EXPECT_TRUE(settle_recovery_capture(capture, &slot, !keep));
    EXPECT_EQ(fs::exists(path), keep);
  }
}

TEST(DictationReprocessTest, SilenceAndABrokenHeaderAreErrorsAndAFileElsewhereIsRefused) {
  test_support::TempDir tmp;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (tmp.path() / "data").string()};
  config::Config config;
  auto created = dictation::DictationRecoveryCapture::create();
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_TRUE(created->append_samples(std::vector<float>(32'000, 0.0f)));
  auto silent = std::move(*created).finish();
  ASSERT_TRUE(silent);
  auto result = reprocess_recovery_audio_with_mode(*silent, config, DictationTargetKind::chat);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("no speech was recorded"), std::string::npos) << result.error().text();

  // A header that lies about its format: the file is named, not decoded, and stays.
  std::string bytes = test_support::read_text(*silent);
  bytes.replace(22, 2, std::string("\x02\x00", 2));
  test_support::write_text(*silent, bytes);
  result = reprocess_recovery_audio_with_mode(*silent, config, DictationTargetKind::chat);
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::exists(*silent));

  const fs::path outside = tmp.path() / "outside.wav";
  fs::copy_file(*silent, outside);
  result = reprocess_recovery_audio_with_mode(outside, config, DictationTargetKind::chat);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("outside the private recovery folder"), std::string::npos)
      << result.error().text();
}

}  // namespace result_tests
}  // namespace orvane::dictation_session
