// A temporary home for the tests that run the real engines: data and settings inside it,
// a random-weight Whisper model, the loopback model provider answering with one summary,
// and settings pointing at both. The model is so small that more threads only wait for
// each other, and other decoders run beside these tests: each decodes on one thread.
#pragma once

#include <filesystem>
#include <string>

#include "orvane/config/config.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"
#include "whisper_test_model.hpp"

namespace orvane::pipeline {

struct EngineHome {
  whisper_guard::params::ScopedThreadCount threads{1};
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  orvane::test_support::ScopedEnv config_path{"ORVANE_CONFIG_PATH", (dir / "config" / "config.toml").string()};
  orvane::test_support::ScopedEnv trace{"ORVANE_TRACE", "0"};
  orvane::test_support::ProviderStub stub;

  EngineHome() {
    stub.answer_always(orvane::test_support::StubAnswer::json(
        {{"response", "KEY POINTS:\n- The release moves to Friday [0:01]\nACTION ITEMS:\n- @Dana: update the plan [0:02]\n"},
         {"done", true}}));
    std::filesystem::create_directories(dir / "models");
  }

  // The model file the settings name; empty text when it was made.
  std::string make_model() {
    auto made = orvane::test_support::make_whisper_test_model(dir / "models" / "ggml-test.bin", {});
    return made ? std::string() : made.error();
  }

  config::Config config() const {
    config::Config config;
    config.output_dir = dir / "out";
    config.transcription.model_path = dir / "models";
    config.transcription.model = "test";
    config.transcription.vad_model = "";
    config.transcription.min_words = 0;
    config.summarization.engine = "ollama";
    config.summarization.ollama_url = stub.url();
    return config;
  }
};

}  // namespace orvane::pipeline
