#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/live_backend.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

using config::describe_live_transcript_backend;
using config::openai_compatible_base_url_is_local;

TEST(LiveBackend, EffectiveBackend) {
  struct Case {
    std::string backend, engine, want;
  };
  const Case cases[] = {
      {"", "Apple-Speech", "apple-speech"}, {"Inherit", "Apple-Speech", "apple-speech"},
      {"", "AUTO", "whisper"},              {"", "whisper", "whisper"},
      {"  ", "", ""},                       {" Whisper ", "auto", " Whisper "},
      {"parakeet", "whisper", "parakeet"},
  };
  for (const auto& c : cases) {
    config::Config config;
    config.live_transcript.backend = c.backend;
    config.transcription.engine = c.engine;
    EXPECT_EQ(config.effective_live_transcript_backend(), c.want) << c.backend << "/" << c.engine;
  }
}

TEST(LiveBackend, Readiness) {
  test_support::TempDir dir;
  config::Config config;
  config.transcription.model_path = dir.path();
  config.transcription.model = "small";
  config.live_transcript.backend = "";

  auto missing = describe_live_transcript_backend(config);
  EXPECT_EQ(missing.configured_backend, "inherit");
  EXPECT_EQ(missing.resolved_backend, "whisper");
  EXPECT_FALSE(missing.ready);
  EXPECT_EQ(missing.next_action, "download-model");
  const std::string model = (dir.path() / "ggml-small.bin").string();
  EXPECT_EQ(missing.detail, "Standalone live transcript needs a Whisper model. small is missing at " + model + ".");

  test_support::write_text(dir.path() / "ggml-small.bin", "x");
  config.live_transcript.backend = "apple-speech";
  auto apple = describe_live_transcript_backend(config);
  EXPECT_EQ(apple.resolved_backend, "whisper");
  EXPECT_TRUE(apple.ready);
  EXPECT_EQ(apple.next_action, "none");
  EXPECT_EQ(apple.fallback_order, std::vector<std::string>{"whisper"});
  EXPECT_EQ(apple.detail,
            "Apple Speech is retained in configuration but the signed Apple Speech secure private audio "
            "byte-transport service is unavailable or untrusted. Standalone live transcript resolves to sealed "
            "local Whisper; small is installed at " + model + ". Fallback order: whisper.");

  config.live_transcript.backend = "parakeet";
  config.live_transcript.model = "tiny";
  auto parakeet = describe_live_transcript_backend(config);
  EXPECT_EQ(parakeet.model_name, "tiny");
  EXPECT_EQ(parakeet.fallback_order, std::vector<std::string>{"whisper"});
  EXPECT_EQ(parakeet.detail,
            "Parakeet is retained in configuration but unavailable because the Parakeet process cannot receive "
            "secure private audio on this platform. Standalone live transcript resolves to Whisper and needs model "
            "tiny at " + (dir.path() / "ggml-tiny.bin").string() + ".");

  auto json = config::to_json(parakeet);
  EXPECT_EQ(json.begin().key(), "configuredBackend");
  EXPECT_EQ(json["nextAction"], "download-model");
}

TEST(LiveBackend, LocalEndpoints) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:11434/v1", true}, {"127.0.0.1:8080", true},       {"http://[::1]:8080/v1", true},
      {"https://user:pw@LOCALHOST/v1", true}, {" http://0.0.0.0 ", true},  {"https://api.openai.com/v1", false},
      {"", false},                         {"127.0.0.2:80", false},        {"http://box.local:11434", false},
  };
  for (auto [url, want] : cases) EXPECT_EQ(openai_compatible_base_url_is_local(url), want) << url;
}

}  // namespace
}  // namespace orvane
