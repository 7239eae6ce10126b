// `pellum record --diagnose`: the diarization and voice-matching sections as tables of
// outcomes and profiles, then the real binary on espeak-ng speech with a random-weight
// model, writing a real note and printing it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "engine_home.hpp"
#include "program.hpp"
#include "commands/diagnose.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "provider_stub.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

TEST(DiagnoseMeasures, RmsAndCosine) {
  EXPECT_FLOAT_EQ(embedding_rms({3.0f, 4.0f}), std::sqrt(12.5f));
  EXPECT_TRUE(std::isnan(embedding_rms({})));
  struct Case {
    std::vector<float> a, b;
    float similarity;
  } cases[] = {
      {{1, 0}, {1, 0}, 1.0f},   {{1, 0}, {0, 1}, 0.0f},      {{1, 2}, {-1, -2}, -1.0f},
      {{1, 2}, {1, 2, 3}, 0.0f}, {{}, {}, 0.0f},             {{0, 0}, {1, 1}, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(cosine_similarity(c.a, c.b), c.similarity, 1e-6f);
}

TEST(DiagnoseDiarization, EachOutcomeItsLines) {
  speakers::diarize::DiarizationResult result;
  result.num_speakers = 2;
  result.segments = {{"SPEAKER_00", 0.0, 1.25}, {"SPEAKER_01", 1.25, 3.04}};
  result.speaker_embeddings = {{"SPEAKER_00", {3.0f, 4.0f}}, {"SPEAKER_01", {}}};
  const auto diarized = diarization_report(result);
  EXPECT_EQ(diarized.text,
            "  Speakers: 2\n  [SPEAKER_00 0.0s–1.2s]\n  [SPEAKER_01 1.2s–3.0s]\n"
            "    SPEAKER_00: 2 dims, rms=3.54\n    SPEAKER_01: 0 dims, rms=NaN\n");
  EXPECT_EQ(diarized.embeddings.size(), 2u);

  speakers::diarize::StemCaptureFailure degraded;
  degraded.failure_kind = note::markdown::FailureKind{note::markdown::FailureKind::Silent, {}};
  const auto skipped = diarization_report(degraded);
  EXPECT_EQ(skipped.text,
            "  Diarization skipped because capture health was degraded: Silent\n"
            "  Source: System, confidence: Inferred\n");
  EXPECT_TRUE(skipped.embeddings.empty());

  const auto unavailable = diarization_report(speakers::diarize::DiarizationUnavailable{speakers::diarize::DiarizationUnavailable::Disabled{}});
  EXPECT_EQ(unavailable.text, "  No diarization result: diarization is disabled (`[diarization] engine = \"none\"`)\n");
  EXPECT_TRUE(unavailable.embeddings.empty());
}

TEST(DiagnoseVoiceMatching, ThresholdsLengthsAndWhenTheStoreIsRead) {
  const std::map<std::string, std::vector<float>> speakers = {{"SPEAKER_00", {1.0f, 0.0f}}};
  const std::vector<DiagnoseProfile> profiles = {
      {"ana", "Ana", {1.0f, 0.0f}},          // 1.0: a match
      {"ben", "Ben", {0.6f, 0.8f}},          // 0.6: exactly the threshold, no match
      {"cy", "Cy", {1.0f, 0.0f, 0.0f}},      // another length: 0
  };
  config::VoiceConfig voice;
  voice.match_threshold = 0.6f;
  struct Case {
    std::string name;
    bool enabled;
    std::map<std::string, std::vector<float>> embeddings;
    std::vector<DiagnoseProfile> stored;
    bool store_read;
    std::string text;
  } cases[] = {
      {"disabled: the store is never opened", false, speakers, profiles, false, "  Voice matching disabled.\n"},
      {"nothing to match", true, {}, profiles, false, "  No speaker embeddings to match against.\n"},
      {"no profiles", true, speakers, {}, true, "  No enrolled voice profiles. Run `pellum enroll` first.\n"},
      {"profiles", true, speakers, profiles, true,
       "  Enrolled profiles: 3\n    Ana (ana)\n    Ben (ben)\n    Cy (cy)\n  Threshold: 0.60\n\n"
       "  SPEAKER_00 vs enrolled profiles:\n"
       "    → Ana : sim=1.0000 ✓ MATCH\n    → Ben : sim=0.6000\n    → Cy : sim=0.0000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    voice.enabled = c.enabled;
    bool read = false;
    const auto text = voice_matching_report(c.embeddings, voice, [&] {
      read = true;
      return c.stored;
    });
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(read, c.store_read);
  }
}

class DiagnoseCommand : public ::testing::Test {
 protected:
  Home home;
  orvane::test_support::ProviderStub stub;
  fs::path audio = home.root() / "call.wav";

  void SetUp() override {
    stub.answer_always(orvane::test_support::StubAnswer::json(
        {{"response", "KEY POINTS:\n- The launch is on Monday [0:01]\n"}, {"done", true}}));
    ASSERT_EQ(testing::set_up_engine_home(home, stub.url()), "");
    orvane::test_support::speech_wav(audio, "The launch is on Monday, everyone agrees.");
  }
};

TEST_F(DiagnoseCommand, ReportsEachStageAndPrintsTheNote) {
  const Outcome r =
      home.run({"record", "--diagnose", audio.string(), "--title", "Launch check"}, {{"SPDLOG_LEVEL", "off"}});
  ASSERT_EQ(r.code(), 0) << r.err;
  const std::string head = "=== Diagnose: " + audio.string() +
                           " ===\n\n--- Diarization ---\n"
                           "  No diarization result: diarization is disabled (`[diarization] engine = \"none\"`)\n"
                           "\n--- Voice Matching ---\n  No speaker embeddings to match against.\n"
                           "\n--- Pipeline ---\n  Output: ";
  ASSERT_TRUE(r.err.starts_with(head)) << r.err;
  const auto end = r.err.find('\n', head.size());
  const fs::path note = r.err.substr(head.size(), end - head.size());
  EXPECT_TRUE(note.string().starts_with((home.root() / "notes").string() + "/")) << note;
  EXPECT_NE(r.err.find("\n  Title:  Launch check\n  Words:  "), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\n")) << r.err;
  ASSERT_TRUE(fs::exists(note));
  EXPECT_EQ(r.out, testing::slurp(note) + "\n");
  // Nothing of a recording: no slot, no job, no session files.
  EXPECT_FALSE(fs::exists(home.data() / "recording.pid"));
  EXPECT_FALSE(fs::exists(home.data() / "jobs") && !fs::is_empty(home.data() / "jobs"));
}

TEST_F(DiagnoseCommand, AMissingFile) {
  const fs::path missing = home.root() / "nope.wav";
  const Outcome r = home.run({"record", "--diagnose", missing.string()}, {{"SPDLOG_LEVEL", "off"}});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Error: file not found: " + missing.string() + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(home.root() / "notes"));
}

// Two voices in separate bands taking turns, diarized by the hand-set test graphs; one
// speaker's own embedding is enrolled, so its line is a match. Without a speech model
// the pipeline then fails, after both sections were shown.
TEST(DiagnoseSpeakers, MatchesDiarizedSpeakersAgainstTheStore) {
  Home home;
  const fs::path models = home.root() / "speaker-models";
  fs::create_directories(models);
  const fs::path graphs(PELLUM_ONNX_TEST_MODELS);
  fs::copy_file(graphs / "band-segmentation.onnx", models / "segmentation-3.0.onnx");
  fs::copy_file(graphs / "band-embedding.onnx", models / "wespeaker_en_voxceleb_CAM++.onnx");
  std::vector<std::string> turns;
  for (const auto& [text, filter] : {std::pair{"the low voice speaks first and keeps talking", "-1000"},
                                     std::pair{"then the high voice answers with words of its own", "2500"}}) {
    const auto raw = home.root() / fmt::format("turn{}-raw.wav", turns.size());
    const auto out = home.root() / fmt::format("turn{}.wav", turns.size());
    ASSERT_TRUE(orvane::test_support::run_program({"espeak-ng", "-w", raw.string(), "--", text}).ok());
    ASSERT_TRUE(orvane::test_support::run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16",
                                              out.string(), "sinc", filter, "norm", "-3", "pad", "0", "1.5"})
                    .ok());
    turns.push_back(out.string());
  }
  const fs::path meeting = home.root() / "meeting.wav";
  ASSERT_TRUE(orvane::test_support::run_program({"sox", turns[0], turns[1], meeting.string()}).ok());

  const std::string no_ffmpeg = (home.root() / "no-ffmpeg").string();
  home.write_config("output_dir = \"" + (home.root() / "notes").string() + "\"\n[transcription]\nmodel = \"absent\"\n" +
                    "model_path = \"" + (home.root() / "no-models").string() +
                    "\"\n[diarization]\nengine = \"onnx\"\nmodel_path = \"" + models.string() +
                    "\"\n[voice]\nmatch_threshold = 0.5\n");
  std::vector<float> first;
  {
    orvane::test_support::ScopedEnv config_path("ORVANE_CONFIG_PATH", home.config().string());
    orvane::test_support::ScopedEnv ffmpeg("ORVANE_FFMPEG", no_ffmpeg);
    const config::Config config = config::Config::load_from(home.config());
    auto outcome = speakers::diarize::diarize_with_sources(meeting, config.diarization, {}, false);
    const auto* result = std::get_if<speakers::diarize::DiarizationResult>(&outcome);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->speaker_embeddings.size(), 2u);
    first = result->speaker_embeddings.begin()->second;
  }
  auto db = speakers::voice::open_db_at(home.data() / "voices.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(speakers::voice::save_profile(*db, "ana", "Ana", first, "self-enrollment", "test"));
  ASSERT_TRUE(speakers::voice::save_profile(*db, "old", "Old Model", {1.0f, 2.0f}, "self-enrollment", "test"));

  const Outcome r = home.run({"record", "--diagnose", meeting.string()},
                             {{"SPDLOG_LEVEL", "off"}, {"ORVANE_FFMPEG", no_ffmpeg}});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--- Diarization ---\n  Speakers: 2\n  [SPEAKER_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 80 dims, rms="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--- Voice Matching ---\n  Enrolled profiles: 2\n    Ana (ana)\n    Old Model (old)\n"
                       "  Threshold: 0.50\n\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("    → Ana : sim=1.0000 ✓ MATCH\n    → Old Model : sim=0.0000\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n--- Pipeline ---\nError: "), std::string::npos) << r.err;
  for (const auto& entry : fs::recursive_directory_iterator(home.root() / "notes"))
    EXPECT_NE(entry.path().extension(), ".md") << entry.path();
}

}  // namespace
}  // namespace orvane::cli_app
