// The one-shot road on real components: espeak-ng speech as a native call's two stems,
// the real ffmpeg mixing them into sealed audio, whisper.cpp on a random-weight model
// (its words are noise, so only the note's structure is checked) and the loopback model
// provider for the summary.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/pipeline/one_shot.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "provider_stub.hpp"
#include "support/env.hpp"
#include "support_audio.hpp"
#include "whisper_test_model.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

std::size_t engines_open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(OneShotEngines, NativeCallStemsThroughWhisperToASummarizedNote) {
  // Other decoders run beside this one in the suite: two threads each keep them all moving.
  whisper_guard::params::ScopedThreadCount threads(2);
  orvane::testing::TempDir dir;
  orvane::testing::ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  orvane::testing::ScopedEnv config_path("ORVANE_CONFIG_PATH", (dir / "config" / "config.toml").string());
  orvane::testing::ScopedEnv trace("ORVANE_TRACE", "0");
  orvane::testing::ProviderStub stub;
  stub.answer_always(orvane::testing::StubAnswer::json(
      {{"response", "KEY POINTS:\n- The release moves to Friday [0:01]\nACTION ITEMS:\n- @Dana: update the plan [0:02]\n"},
       {"done", true}}));

  fs::create_directories(dir / "models");
  auto made = orvane::testing::make_whisper_test_model(dir / "models" / "ggml-test.bin", {});
  ASSERT_TRUE(made) << made.error();
  fs::create_directories(dir / "calls");
  orvane::testing::speech_wav(dir / "calls" / "call.voice.wav", "Welcome back, the release moves to Friday.");
  orvane::testing::speech_wav(dir / "calls" / "call.system.wav", "Thanks, I will update the plan today.");
  std::ofstream(dir / "calls" / "call.mov") << "not a movie";

  Config config;
  config.output_dir = dir / "out";
  config.transcription.model_path = dir / "models";
  config.transcription.model = "test";
  config.transcription.vad_model = "";
  config.transcription.min_words = 0;
  config.diarization.engine = "none";
  config.summarization.engine = "ollama";
  config.summarization.ollama_url = stub.url();

  PipelineServices services;
  services.diarizer = nullptr;
  auto engines = std::make_shared<AttributionEngines>();  // no voice store, no speaker mapping
  services.attribution_engines = engines;

  std::vector<PipelineStage> stages;
  const std::size_t fds_before = engines_open_fds();
  auto note = process_with_progress_and_sidecar(dir / "calls" / "call.mov", markdown::ContentType::Meeting,
                                                std::nullopt, config, {},
                                                [&](PipelineStage s) { stages.push_back(s); }, services);
  ASSERT_TRUE(note) << note.error().text();
  EXPECT_EQ(engines_open_fds(), fds_before);  // the sealed mix was released

  std::ifstream in(note->path);
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const markdown::SplitNote split = markdown::split_frontmatter(text);
  auto fm = markdown::read_frontmatter(split.frontmatter);
  ASSERT_TRUE(fm) << fm.error().text() << "\n" << text;
  EXPECT_EQ(fm->type, markdown::ContentType::Meeting);
  EXPECT_TRUE(fm->status == markdown::OutputStatus::Complete || fm->status == markdown::OutputStatus::Degraded ||
              fm->status == markdown::OutputStatus::NoSpeech)
      << text;
  EXPECT_TRUE(fm->duration.ends_with("s")) << fm->duration;
  EXPECT_NE(fm->duration, "0s");
  EXPECT_FALSE(fm->title.empty());
  EXPECT_EQ(text.find("orvane-private-audio"), std::string::npos);  // the mix is never named
  EXPECT_EQ(stages.front(), PipelineStage::Transcribing);
  EXPECT_EQ(stages.back(), PipelineStage::Saving);

  std::vector<std::string> steps;
  std::ifstream log(dir / "data" / "logs" / "orvane.log");
  for (std::string line; std::getline(log, line);) steps.push_back(nlohmann::json::parse(line)["step"]);
  const auto at = [&](const std::string& step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
  EXPECT_LT(at("transcribe"), at("write"));
  EXPECT_LT(at("write"), at("pipeline_complete"));
  EXPECT_LT(at("pipeline_complete"), static_cast<long>(steps.size()));

  // Nothing temporary is left: no staging file beside the note, no prompt file.
  for (const fs::path& folder : {dir / "out", dir / "data" / "tmp"}) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".tmp") || name.starts_with(".orvane-artifact-")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace orvane::pipeline
