// The job road on real components: espeak-ng speech of two voices, whisper.cpp on a
// random-weight model (its words are noise, so only the note's structure is checked),
// the loopback model provider for the summary and title, and a stand-in diarizer giving
// each voice its turn. The transcript-first note is written, enriched in place, then
// rewritten by the speaker refinement.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/notes_first.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/pipeline/speaker_refinement.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "engine_home.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

class TwoTurns final : public SpeakerDiarizer {
 public:
  SourceDiarization stems(const fs::path&, const config::Config&, const TranscriptWindows&) override {
    passes.push_back("stems");
    return turns();
  }
  SourceDiarization ml(const fs::path&, const config::Config&, const TranscriptWindows&) override {
    passes.push_back("ml");
    return turns();
  }
  std::vector<std::string> passes;

 private:
  static speakers::diarize::DiarizationResult turns() {
    speakers::diarize::DiarizationResult r;
    r.segments = {{"SPEAKER_0", 0.0, 4.0}, {"SPEAKER_1", 4.0, 30.0}};
    r.num_speakers = 2;
    return r;
  }
};

std::string job_road_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

note::markdown::Frontmatter job_road_frontmatter(const std::string& text) {
  auto fm = note::markdown::read_frontmatter(note::markdown::split_frontmatter(text).frontmatter);
  EXPECT_TRUE(fm) << fm.error().text() << "\n" << text;
  return fm ? *fm : note::markdown::Frontmatter{};
}

TEST(JobRoadEngines, SpeechThroughWhisperToATranscriptFirstNoteEnrichedThenRefined) {
  EngineHome home;
  ASSERT_EQ(home.make_model(), "");
  const fs::path& dir = home.dir.path();
  const fs::path audio = dir / "capture.wav";
  orvane::test_support::speech_wav(dir / "dana.wav", "Welcome back, the release moves to Friday.");
  orvane::test_support::silence_wav(dir / "gap.wav", 1);
  orvane::test_support::speech_wav(dir / "lee.wav", "Thanks, I will update the plan today.");
  orvane::test_support::join_wavs({dir / "dana.wav", dir / "gap.wav", dir / "lee.wav"}, audio);

  config::Config config = home.config();
  config.diarization.engine = "auto";

  auto diarizer = std::make_shared<TwoTurns>();
  PipelineServices services;
  services.diarizer = diarizer;
  services.attribution_engines = std::make_shared<AttributionEngines>();  // no voice store, no speaker mapping

  std::vector<int> stages;
  MeetingRun run = job_run(audio, note::markdown::ContentType::Meeting, std::nullopt, config, {});
  run.input.progress = [&](PipelineStage stage) { stages.push_back(static_cast<int>(stage)); };
  auto transcribed = advance(run, services, jobs::RunStage::Transcribe);
  ASSERT_TRUE(transcribed) << transcribed.error().text();
  const TranscriptArtifact& artifact = *run.transcribed.note;
  ASSERT_TRUE(fs::exists(artifact.note));
  const note::markdown::Frontmatter first = job_road_frontmatter(job_road_text(artifact.note));
  EXPECT_EQ(first.type, note::markdown::ContentType::Meeting);
  EXPECT_NE(first.duration, "0s");
  ASSERT_FALSE(notes_first::takes_classic_road(audio, artifact, config)) << artifact.transcript;

  auto enriched = advance(run, services, jobs::RunStage::AfterWrite);
  ASSERT_TRUE(enriched) << enriched.error().text();
  ASSERT_TRUE(run.deferred.input);
  struct {
    SpeakerPassInput pass;
    note::markdown::WriteResult written;
  } done{*run.deferred.input, run.written};
  using S = PipelineStage;
  EXPECT_EQ(stages, (std::vector<int>{static_cast<int>(S::Diarizing), static_cast<int>(S::Summarizing),
                                      static_cast<int>(S::Saving)}));
  // The pass names the note where the enrichment left it (renamed by its title or not).
  EXPECT_EQ(done.pass.note_path, done.written.path);
  const std::string enriched_text = job_road_text(done.written.path);
  EXPECT_EQ(done.pass.written_text, enriched_text);
  const note::markdown::Frontmatter second = job_road_frontmatter(enriched_text);
  EXPECT_TRUE(second.status == note::markdown::OutputStatus::Complete || second.status == note::markdown::OutputStatus::Degraded)
      << enriched_text;
  EXPECT_NE(enriched_text.find("The release moves to Friday"), std::string::npos) << enriched_text;

  RefinementServices refinement = default_refinement_services();
  refinement.engines = AttributionEngines{};
  const SpeakerRefinement refined = refine_speakers(std::move(done.pass), *diarizer, refinement);
  EXPECT_EQ(refined.skipped, std::nullopt);
  EXPECT_TRUE(refined.rewritten);
  EXPECT_EQ(refined.speakers, 2u);
  EXPECT_EQ(diarizer->passes, (std::vector<std::string>{"stems", "ml"}));
  const std::string final_text = job_road_text(done.written.path);
  EXPECT_EQ(job_road_frontmatter(final_text).title, second.title);
  EXPECT_NE(final_text.find("The release moves to Friday"), std::string::npos) << final_text;

  // One note, nothing temporary beside it.
  std::size_t notes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
    const std::string name = entry.path().filename().string();
    notes += entry.path().extension() == ".md";
    EXPECT_FALSE(name.ends_with(".tmp") || name.starts_with(".orvane-artifact-")) << entry.path();
  }
  EXPECT_EQ(notes, 1u);
}

}  // namespace
}  // namespace orvane::pipeline
