// The speaker stage with a stub diarizer returning each outcome, reading back the step
// log it writes.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/pipeline/speaker_refinement.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

class StubDiarizer final : public SpeakerDiarizer {
 public:
  explicit StubDiarizer(SourceDiarization outcome) : outcome_(std::move(outcome)) {}
  SourceDiarization stems(const fs::path&, const config::Config&, const TranscriptWindows& windows) override {
    windows_ = windows;
    calls_.push_back("stems");
    return outcome_;
  }
  SourceDiarization ml(const fs::path&, const config::Config&, const TranscriptWindows& windows) override {
    windows_ = windows;
    calls_.push_back("ml");
    return outcome_;
  }
  TranscriptWindows windows_;
  std::vector<std::string> calls_;

 private:
  SourceDiarization outcome_;
};

class SpeakerStageTest : public ::testing::Test {
 protected:
  nlohmann::json last_step() {
    std::ifstream in(home.path() / "logs" / "orvane.log");
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return last.empty() ? nlohmann::json() : nlohmann::json::parse(last);
  }
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.path().string()};
  config::Config config;
  const std::string transcript = "[0:00] hello there\n[0:04] hi\n";
};

speakers::diarize::DiarizationResult two_speaker_result() {
  speakers::diarize::DiarizationResult result;
  result.segments = {{"SPEAKER_0", 0.0, 3.5}, {"SPEAKER_1", 3.5, 8.0}};
  result.num_speakers = 2;
  result.stem_attributed = true;
  result.capture_check = true;
  return result;
}

TEST_F(SpeakerStageTest, DiarizedTranscriptIsLabelled) {
  StubDiarizer diarizer(two_speaker_result());
  const auto out = speaker_stage(transcript, home / "missing.wav", config, "a.wav", false, diarizer);
  EXPECT_EQ(diarizer.calls_, std::vector<std::string>{"stems"});
  EXPECT_EQ(diarizer.windows_, (TranscriptWindows{{0.0f, 4.0f}, {4.0f, 12.0f}}));
  EXPECT_TRUE(out.diarized);
  EXPECT_TRUE(out.diarization_from_stems);
  EXPECT_FALSE(out.ml_bleed_degraded);
  EXPECT_EQ(out.speakers, 2u);
  EXPECT_NE(out.transcript.find("[SPEAKER_1 0:04] hi"), std::string::npos) << out.transcript;
  const auto step = last_step();
  EXPECT_EQ(step["step"], "diarize");
  EXPECT_EQ(step["extra"]["pass"], "stems");
  EXPECT_EQ(step["extra"]["segments"], 2);
  EXPECT_EQ(step["extra"]["last_segment_end"], 8.0);
}

TEST_F(SpeakerStageTest, NoSegmentsLogNullBounds) {
  speakers::diarize::DiarizationResult empty;
  StubDiarizer diarizer(empty);
  speaker_stage(transcript, home / "a.wav", config, "a.wav", true, diarizer);
  const auto extra = last_step()["extra"];
  EXPECT_EQ(extra["segments"], 0);
  EXPECT_TRUE(extra["first_segment_start"].is_null());
  EXPECT_TRUE(extra["last_segment_end"].is_null());
  EXPECT_EQ(extra["pass"], "ml");
}

TEST_F(SpeakerStageTest, BleedAndDegradedCaptureHealth) {
  auto bleed = two_speaker_result();
  bleed.stem_attributed = false;
  bleed.capture_check = false;
  bleed.capture_failure = speakers::diarize::StemCaptureFailure{};
  StubDiarizer bleeding(bleed);
  const auto recovered = speaker_stage(transcript, home / "a.wav", config, "a.wav", true, bleeding);
  EXPECT_TRUE(recovered.ml_bleed_degraded);
  ASSERT_TRUE(recovered.health);
  EXPECT_TRUE(recovered.health->capture_warnings.at(0).message.ends_with(
      "speaker labels were recovered from degraded mic bleed with low confidence."));

  StubDiarizer degraded(speakers::diarize::StemCaptureFailure{});
  const auto unlabeled = speaker_stage(transcript, home / "a.wav", config, "a.wav", false, degraded);
  EXPECT_FALSE(unlabeled.diarized);
  EXPECT_EQ(unlabeled.transcript, transcript);
  ASSERT_TRUE(unlabeled.health);
  EXPECT_TRUE(unlabeled.health->capture_warnings.at(0).message.ends_with("transcript was left unlabeled."));
  EXPECT_EQ(last_step()["extra"]["reason"], "degraded_capture");
  EXPECT_EQ(last_step()["extra"]["failure_kind"], "Silent");
}

// "From stems" is the result's second source flag (`capture_check`): set by stem-energy
// attribution and kept by its hybrid refinement with model labels on the system stem;
// clear for model-only results. The refinement gate relies on it: a hybrid ML pass
// after a stem-energy enrichment is still source-backed, a model-only one is not.
TEST_F(SpeakerStageTest, SourceFlagsByDiarizationPath) {
  struct Case {
    const char* path;
    bool stem_attributed;
    bool capture_check;
    bool capture_failure;
    bool from_stems;
    bool bleed;
    bool refines_a_stem_pass;
  };
  const Case cases[] = {
      {"stem energy", true, true, false, true, false, true},
      {"hybrid", false, true, false, true, false, true},
      {"hybrid with a stem failure", false, true, true, true, false, true},
      {"model only", false, false, false, false, false, false},
      {"voice-stem recovery", false, false, true, false, true, false},
  };
  StubDiarizer stem_pass(two_speaker_result());
  const auto enrichment = speaker_stage(transcript, home / "a.wav", config, "a.wav", false, stem_pass);
  ASSERT_TRUE(enrichment.diarization_from_stems);
  for (const Case& c : cases) {
    auto result = two_speaker_result();
    result.stem_attributed = c.stem_attributed;
    result.capture_check = c.capture_check;
    if (c.capture_failure) result.capture_failure = speakers::diarize::StemCaptureFailure{};
    StubDiarizer diarizer(result);
    const auto out = speaker_stage(transcript, home / "a.wav", config, "a.wav", true, diarizer);
    EXPECT_EQ(out.diarization_from_stems, c.from_stems) << c.path;
    EXPECT_EQ(out.ml_bleed_degraded, c.bleed) << c.path;
    EXPECT_EQ(refined_labels_reliable(enrichment, out), c.refines_a_stem_pass) << c.path;
  }
}

TEST_F(SpeakerStageTest, OnlyTheMlPassKeepsUnavailability) {
  StubDiarizer busy(speakers::diarize::DiarizationUnavailable{speakers::diarize::DiarizationUnavailable::LeaseHeld{}});
  EXPECT_TRUE(speaker_stage(transcript, home / "a.wav", config, "a.wav", true, busy).kept_unavailability);
  EXPECT_EQ(last_step()["extra"]["reason"], "worker_busy");
  EXPECT_FALSE(speaker_stage(transcript, home / "a.wav", config, "a.wav", false, busy).kept_unavailability);
}

TEST_F(SpeakerStageTest, SummaryTranscriptDropsUnnamedLabelsOutsideTheMlPass) {
  SpeakerStageOutcome stage;
  AttributionStageOutcome attribution;
  attribution.transcript = "[SPEAKER_0 0:01] hi\n[SPEAKER_10 0:01] hi\n[SPEAKER_x 0:01] hi\n[SPEAKER_2] x\n";
  EXPECT_EQ(summary_transcript_for(stage, attribution),
            "[SPEAKER_0 0:01] hi\n[0:01] hi\n[SPEAKER_x 0:01] hi\n[SPEAKER_2] x\n");
  stage.ml_pass = true;
  EXPECT_EQ(summary_transcript_for(stage, attribution), attribution.transcript);
}

TEST_F(SpeakerStageTest, AttributionStageCorrectsNamesThenSpellings) {
  // The user's vocabulary: a known misspelling, and a word that is no misheard Dana.
  test_support::ScopedEnv orvane_home{"ORVANE_HOME", (home / "orvane").string()};
  transcribe::vocabulary::VocabularyStore store;
  store.entries.resize(2);
  store.entries[0].id = "pellum";
  store.entries[0].canonical = "Pellum";
  store.entries[0].misspellings = {"Pelum"};
  store.entries[1].id = "danya";
  store.entries[1].canonical = "Danya";
  ASSERT_TRUE(transcribe::vocabulary::save_at(transcribe::vocabulary::vocabulary_path(), store));
  StubDiarizer diarizer(two_speaker_result());
  const auto stage = speaker_stage("[0:00] hello Dayna, the Pelum build for Danya\n[0:04] hi\n", home / "a.wav", config,
                                   "a.wav", false, diarizer);
  AttributionEngines engines;  // nothing to consult: quick mode, no profiles
  config.transcription.name_correction = config::NameCorrectionMode::Conservative;
  const auto out = attribute_stage(true, stage, home / "a.wav", config, {"Dana ", "SPEAKER_3"}, std::nullopt, {},
                                   engines);
  EXPECT_EQ(out.attendees, std::vector<std::string>{"Dana"});
  // Names first, towards the confirmed attendee but never over a vocabulary word.
  EXPECT_NE(out.transcript.find("hello Dana, the Pellum build for Danya"), std::string::npos) << out.transcript;
  EXPECT_EQ(out.corrections, (std::vector<note::markdown::NameCorrection>{{"Dayna", "Dana"}, {"Pelum", "Pellum"}}));
  EXPECT_EQ(out.rendered_labels, 2u);

  config.transcription.name_correction = config::NameCorrectionMode::Off;
  const auto spellings_only = attribute_stage(true, stage, home / "a.wav", config, {}, std::nullopt, {}, engines);
  EXPECT_EQ(spellings_only.corrections, (std::vector<note::markdown::NameCorrection>{{"Pelum", "Pellum"}}));
}

}  // namespace
}  // namespace orvane::pipeline
