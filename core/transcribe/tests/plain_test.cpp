// The plain entries refuse private-audio capabilities before opening anything; a file
// whose own name merely starts with the same letters is an ordinary path.
#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/transcribe/plain.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::transcribe {
namespace {

constexpr std::string_view refusal = "unsupported audio format: private audio tokens require the typed authorized entry point";

TEST(PlainTranscription, RefusesCapabilityPathsOnly) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  const config::Config config;
  for (const char* capability : {"/orvane-private-audio/00112233445566778899aabbccddeeff.wav",
                                 "//orvane-private-audio/./x.wav"}) {
    SCOPED_TRACE(capability);
    auto single = transcribe(capability, config);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().text(), refusal);
    auto meeting = transcribe_meeting(capability, config);
    ASSERT_FALSE(meeting);
    EXPECT_EQ(meeting.error().text(), refusal);
  }
  for (const auto& ordinary : {dir / "orvane-private-audio.wav", dir / "orvane-private-audio" / "x.wav"}) {
    SCOPED_TRACE(ordinary.string());
    auto result = transcribe(ordinary, config);
    ASSERT_FALSE(result);  // nothing there
    EXPECT_NE(result.error().text(), refusal);
  }
}

// The configured engine, its case ignored, against what this build really runs.
TEST(TranscriptionEngineResolution, TellsTheEngineUsedAndWhy) {
  struct Case {
    const char* configured;
    TranscriptionEngineResolution expected;
  };
  const Case cases[] = {
      {"auto", {"whisper", "whisper: sherpa not compiled"}},
      {"AUTO", {"whisper", "whisper: sherpa not compiled"}},
      {"sherpa", {"whisper", "whisper: configured sherpa not compiled"}},
      {"Sherpa", {"whisper", "whisper: configured sherpa not compiled"}},
      {"whisper", {"whisper", "whisper: configured"}},
      {"WHISPER", {"whisper", "whisper: configured"}},
      {"parakeet", {"whisper", "whisper: configured engine unavailable"}},
      {"Apple-Speech", {"whisper", "whisper: configured engine unavailable"}},
      {"no-such-engine", {"whisper", "whisper: configured engine unavailable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    config::Config config;
    config.transcription.engine = c.configured;
    EXPECT_EQ(transcription_engine_resolution(config), c.expected);
  }
}

}  // namespace
}  // namespace orvane::transcribe
