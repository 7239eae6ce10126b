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
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "engine_home.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

std::size_t engines_open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(OneShotEngines, NativeCallStemsThroughWhisperToASummarizedNote) {
  EngineHome home;
  ASSERT_EQ(home.make_model(), "");
  const fs::path& dir = home.dir.path();
  fs::create_directories(dir / "calls");
  orvane::test_support::speech_wav(dir / "calls" / "call.voice.wav", "Welcome back, the release moves to Friday.");
  orvane::test_support::speech_wav(dir / "calls" / "call.system.wav", "Thanks, I will update the plan today.");
  std::ofstream(dir / "calls" / "call.mov") << "not a movie";

  config::Config config = home.config();
  config.diarization.engine = "none";

  PipelineServices services;
  services.diarizer = nullptr;
  auto engines = std::make_shared<AttributionEngines>();  // no voice store, no speaker mapping
  services.attribution_engines = engines;

  std::vector<PipelineStage> stages;
  const std::size_t fds_before = engines_open_fds();
  auto note = process_capture(capture_run(dir / "calls" / "call.mov", note::markdown::ContentType::Meeting, std::nullopt,
                                          config, {}, [&](PipelineStage s) { stages.push_back(s); }),
                              services);
  ASSERT_TRUE(note) << note.error().text();
  EXPECT_EQ(engines_open_fds(), fds_before);  // the sealed mix was released

  std::ifstream in(note->path);
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(text);
  auto fm = note::markdown::read_frontmatter(split.frontmatter);
  ASSERT_TRUE(fm) << fm.error().text() << "\n" << text;
  EXPECT_EQ(fm->type, note::markdown::ContentType::Meeting);
  EXPECT_TRUE(fm->status == note::markdown::OutputStatus::Complete || fm->status == note::markdown::OutputStatus::Degraded ||
              fm->status == note::markdown::OutputStatus::NoSpeech)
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
