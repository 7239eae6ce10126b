// The bridge entry: its argument checks, the type probe, the error document, the
// blocking run against a scripted platform, and the hand-back of its buffers.
#include "bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/platform_test_support/speech_platform_fake.hpp"

namespace orvane::speech_worker {
namespace {

using platform::speech::FakeSpeechPlatform;

struct Call {
  const float* samples;
  std::ptrdiff_t count;
  const char* mode;
  const char* locale;
  std::int32_t ensure = 1;
};

// The document, or "NULL"; a NULL result must leave the length untouched.
std::string run(platform::speech::SpeechPlatform& platform, const Call& c) {
  std::ptrdiff_t length = -77;
  std::uint8_t* out = transcribe_pcm_with(platform, c.samples, c.count, c.mode, c.locale, c.ensure, &length);
  if (out == nullptr) {
    EXPECT_EQ(length, -77);
    return "NULL";
  }
  std::string doc(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
  orvane_apple_speech_free_response(out, length);
  return doc;
}

TEST(SpeechBridge, ArgumentsAreCheckedBeforeAnything) {
  const std::vector<float> one(1, 0.1f);
  std::vector<float> many(9'600'001, 0.0f);
  std::vector<float> nan{0.1f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> inf{std::numeric_limits<float>::infinity()};
  std::vector<float> ninf{0.5f, -std::numeric_limits<float>::infinity(), 0.5f};
  const std::string l256(256, 'a'), l257(257, 'a');
  struct Case {
    std::string name;
    Call call;
    bool accepted;
  };
  const Case cases[] = {
      {"null samples", {nullptr, 1, "speech", "en-US"}, false},
      {"count 0", {one.data(), 0, "speech", "en-US"}, false},
      {"count -1", {one.data(), -1, "speech", "en-US"}, false},
      {"null mode", {one.data(), 1, nullptr, "en-US"}, false},
      {"null locale", {one.data(), 1, "speech", nullptr}, false},
      {"mode in capitals", {one.data(), 1, "Speech", "en-US"}, false},
      {"mode with a trailing space", {one.data(), 1, "dictation ", "en-US"}, false},
      {"empty locale", {one.data(), 1, "speech", ""}, false},
      {"locale of 257 bytes", {one.data(), 1, "speech", l257.c_str()}, false},
      {"locale of 256 bytes", {one.data(), 1, "speech", l256.c_str()}, true},
      {"count 9,600,001", {many.data(), 9'600'001, "speech", "en-US"}, false},
      {"count 9,600,000", {many.data(), 9'600'000, "speech", "en-US"}, true},
      {"NaN", {nan.data(), 2, "speech", "en-US"}, false},
      {"infinity", {inf.data(), 1, "speech", "en-US"}, false},
      {"negative infinity", {ninf.data(), 3, "dictation", "en-US"}, false},
  };
  for (const auto& c : cases) {
    auto platform = platform::speech::system_speech_platform();
    EXPECT_EQ(run(*platform, c.call) != "NULL", c.accepted) << c.name;
  }
  // A null length out-parameter is refused too.
  auto platform = platform::speech::system_speech_platform();
  EXPECT_EQ(transcribe_pcm_with(*platform, one.data(), 1, "speech", "en-US", 1, nullptr), nullptr);
}

TEST(SpeechBridge, WithoutThePlatformTypesEveryRequestIsUnsupported) {
  const std::vector<float> samples{-0.0f, 3.0e38f, 0.25f};
  struct Case {
    const char* mode;
    std::int32_t ensure;
    std::string module;
    bool ensure_reported;
  };
  const Case cases[] = {
      {"speech", 1, "speech-transcriber", true},
      {"dictation", 0, "dictation-transcriber", false},
      {"dictation", 2, "dictation-transcriber", false},
      {"speech", -1, "speech-transcriber", false},
  };
  for (const auto& c : cases) {
    // The real entry: this platform's loader has none of the types.
    std::ptrdiff_t length = 0;
    std::uint8_t* out = orvane_apple_speech_transcribe_pcm(samples.data(), 3, c.mode, "en-US", c.ensure, &length);
    ASSERT_NE(out, nullptr);
    const std::string doc(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    orvane_apple_speech_free_response(out, length);
    const auto j = nlohmann::json::parse(doc);
    EXPECT_EQ(nlohmann::ordered_json::parse(doc).dump(), doc) << "compact";
    EXPECT_EQ(j.at("kind"), "transcription");
    EXPECT_EQ(j.at("schemaVersion"), 1);
    EXPECT_EQ(j.at("moduleId"), c.module);
    EXPECT_EQ(j.at("locale"), "en-US");
    EXPECT_EQ(j.at("ensureAssets"), c.ensure_reported);
    EXPECT_EQ(j.at("runtimeSupported"), false);
    EXPECT_EQ(j.at("assetStatusBefore"), "unknown");
    EXPECT_EQ(j.at("assetStatusAfter"), "unknown");
    EXPECT_EQ(j.at("totalElapsedMs"), 0);
    EXPECT_FALSE(j.contains("firstResultElapsedMs"));
    EXPECT_EQ(j.at("transcript"), "");
    EXPECT_EQ(j.at("wordCount"), 0);
    EXPECT_TRUE(j.at("segments").empty() && j.at("notes").empty());
    EXPECT_EQ(j.at("error"), "unsupportedRuntime(\"SpeechAnalyzer types are unavailable on this device.\")");
    EXPECT_TRUE(j.at("osVersion").is_string());
  }
}

TEST(SpeechBridge, TheProbeStopsAtTheFirstMissingType) {
  const std::vector<float> samples(4, 0.1f);
  FakeSpeechPlatform platform;
  platform.missing_symbols = {"$s6Speech13AnalyzerInputVMn"};
  const auto j = nlohmann::json::parse(run(platform, {samples.data(), 4, "speech", "en-US"}));
  EXPECT_EQ(j.at("error"), "unsupportedRuntime(\"SpeechAnalyzer types are unavailable on this device.\")");
  EXPECT_EQ(platform.probed.size(), 7u);
  EXPECT_TRUE(platform.calls.empty()) << "no transcription was started";
}

TEST(SpeechBridge, ARunReturnsItsDocumentOrItsErrorDocument) {
  const std::vector<float> samples(16, 0.1f);
  FakeSpeechPlatform ok;
  ok.results.push_back({platform::speech::SpeechResult{"hello there", {true, 0.5}, {true, 1.25}}, 1'040'000'000});
  auto j = nlohmann::json::parse(run(ok, {samples.data(), 16, "speech", "en-GB", 1}));
  EXPECT_EQ(j.at("runtimeSupported"), true);
  EXPECT_EQ(j.at("transcript"), "hello there");
  EXPECT_EQ(j.at("wordCount"), 2);
  EXPECT_EQ(j.at("firstResultElapsedMs"), 40);
  EXPECT_EQ(j.at("totalElapsedMs"), 250);
  EXPECT_EQ(j.at("segments"), nlohmann::json::parse(R"([{"startMs":500,"durationMs":1250,"text":"hello there"}])"));
  EXPECT_FALSE(j.contains("error"));

  // A failure mid-run keeps nothing of the run.
  FakeSpeechPlatform failing;
  failing.statuses = {platform::speech::AssetStatus::supported, platform::speech::AssetStatus::downloading};
  failing.install_result = std::unexpected(platform::speech::PlatformError{"The network is down."});
  j = nlohmann::json::parse(run(failing, {samples.data(), 16, "dictation", "en-GB", 1}));
  EXPECT_EQ(j.at("error"), "The network is down.");
  EXPECT_EQ(j.at("runtimeSupported"), false);
  EXPECT_EQ(j.at("moduleId"), "dictation-transcriber");
  EXPECT_EQ(j.at("assetStatusBefore"), "unknown");
  EXPECT_EQ(j.at("osVersion"), "Version 26.0 (Build 25A1)");
}

TEST(SpeechBridge, FreeingWipesAndIgnoresNothingToFree) {
  orvane_apple_speech_free_response(nullptr, 10);
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(8));
  std::memset(buffer, 0xAB, 8);
  orvane_apple_speech_free_response(buffer, 0);   // nothing happens: still ours
  orvane_apple_speech_free_response(buffer, -3);  // nor here
  EXPECT_EQ(buffer[0], 0xAB);
  std::free(buffer);
}

}  // namespace
}  // namespace orvane::speech_worker
