#include "orvane/speakers/passive_learning.hpp"

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "orvane/speakers/active_speaker_evidence.hpp"
#include "orvane/speakers/voice_store.hpp"
#include "orvane/test_support/env.hpp"
#include "pcm16_wav.hpp"

namespace orvane::speakers::active_speaker {
namespace {

namespace fs = std::filesystem;

note::markdown::SpeakerAttribution named(std::string label, std::string name, std::string source = "deterministic",
                                   note::markdown::AttributionConfidence c = note::markdown::AttributionConfidence::High) {
  return {std::move(label), std::move(name), c, std::move(source)};
}

TEST(PassiveLearning, Window) {
  const std::vector<MsRange> ranges = {{0, 20'000}, {30'000, 45'000}, {50'000, 55'000}, {60'000, 60'900}};
  EXPECT_EQ(passive_window(ranges), (std::vector<MsRange>{{0, 20'000}, {30'000, 40'000}}));
  const std::vector<MsRange> short_ones = {{0, 900}, {1000, 1900}};
  EXPECT_TRUE(passive_window(short_ones).empty());
}

TEST(PassiveLearning, Eligibility) {
  config::Config config;
  config.voice.passive_enrollment = true;
  config.identity.name = "Maria Silva";
  EXPECT_EQ(passive_eligibility(config, false, named("S", "Ana")), std::nullopt);
  EXPECT_EQ(passive_eligibility(config, false, named("S", "Ana", "llm")), PassiveSkipReason::NotEligible);
  EXPECT_EQ(passive_eligibility(config, false, named("S", "Ana", "ui-active-speaker", note::markdown::AttributionConfidence::Medium)),
            PassiveSkipReason::NotEligible);
  EXPECT_EQ(passive_eligibility(config, false, named("S", "maria  silva")), PassiveSkipReason::Recorder);
  EXPECT_EQ(passive_eligibility(config, true, named("S", "Ana")), PassiveSkipReason::Restricted);
  config.voice.passive_enrollment = false;
  EXPECT_EQ(passive_eligibility(config, false, named("S", "Ana", "llm")), PassiveSkipReason::Disabled);
}

void write_wav(const fs::path& path, const std::vector<float>& samples) {
  orvane::test_support::write_pcm16_wav(path, samples);
}

TEST(PassiveLearning, LearnsOnceAndWritesEvidence) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  fs::create_directories(dir / "models");
  fs::copy_file(fs::path(PELLUM_ONNX_TEST_MODELS) / "band-embedding.onnx", dir / "models" / "wespeaker_en_voxceleb_CAM++.onnx");
  config::Config config;
  config.voice.passive_enrollment = true;
  config.voice.restricted_meetings_eligible = true;  // the note below has no front matter
  config.diarization.model_path = dir / "models";

  std::vector<float> audio(16000 * 25);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = i / 16000.0;
    audio[i] = static_cast<float>(0.1 * (0.9 + 0.1 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 300 * t));
  }
  write_wav(dir / "call.wav", audio);
  const fs::path note = dir / "call.md";
  std::ofstream(note) << "# Call\n";
  const std::vector<diarize::SpeakerSegment> segments = {{"SPEAKER_1", 0, 25}, {"SPEAKER_2", 25, 25.5}};
  const std::vector<note::markdown::SpeakerAttribution> attributions = {
      named("SPEAKER_1", "Ana Lima", "ui-active-speaker"), named("SPEAKER_2", "Bo Reis")};
  const std::vector<UiSpeakerMatch> matches = {{"SPEAKER_1", "Ana Lima", "Zoom", {{0, 25'000}}, 25'000, 0, 25'000, 1, 1}};

  for (int round = 0; round < 2; ++round) {
    const PassiveLearningReport r = learn_after_meeting(config, note, dir / "call.wav", false, attributions, matches, segments);
    EXPECT_EQ(r.learned, (std::vector<std::string>{"SPEAKER_1"}));
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0], (std::pair<std::string, PassiveSkipReason>{"SPEAKER_2", PassiveSkipReason::TooLittleSolo}));
  }
  auto db = voice::open_db();
  ASSERT_TRUE(db.has_value());
  auto q = db->prepare("SELECT count(*), min(origin_app), min(trust_class) FROM voice_samples");
  ASSERT_TRUE(q && q->step().value_or(false));
  EXPECT_EQ(q->column_int64(0), 1);
  EXPECT_EQ(q->column_text(1), "Zoom");
  EXPECT_EQ(q->column_text(2), "call_ui_learned");
  const auto evidence = load_meeting_evidence(note);
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_TRUE(evidence[0].learned);

  // A note without readable front matter is restricted unless restricted meetings are eligible.
  config.voice.restricted_meetings_eligible = false;
  const auto r = learn_after_meeting(config, note, dir / "call.wav", false, attributions, matches, segments);
  EXPECT_EQ(r.skipped.at(0).second, PassiveSkipReason::Restricted);
}

}  // namespace
}  // namespace orvane::speakers::active_speaker
