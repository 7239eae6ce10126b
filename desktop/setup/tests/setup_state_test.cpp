// What transcription needs: the batch surface's sentence per configured engine, the
// refusals, the primary surface of `cmd_needs_setup`, the milestone it records and the
// onboarding phases.
#include "orvane/desktop_setup/setup_state.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_setup::commands {

using desktop_state::commands::ActivationProgress;

namespace {

namespace fs = std::filesystem;
using test_support::write_text;

constexpr std::string_view reason =
    "unavailable because the Parakeet process cannot receive secure private audio on this platform";

class SetupStateTest : public ::testing::Test {
 protected:
  SetupStateTest() {
    fs::create_directories(models_);
    config_.transcription.model_path = models_;
    config_.transcription.model = "small";
    config_.output_dir = dir_ / "meetings";
  }
  void install(std::string_view name) { write_text(models_ / fmt::format("ggml-{}.bin", name), "x"); }
  nlohmann::json needs() {
    EXPECT_TRUE(config_.save_to(dir_ / "config.toml"));
    return needs_setup({.settings = std::make_shared<const desktop_state::Settings>(dir_ / "config.toml"),
                        .activation = &cell_,
                        .activation_file = dir_ / "activation-state.json",
                        .now = [] { return base::timefmt::Clock::now(); }});
  }

  test_support::TempDir dir_;
  fs::path models_ = dir_ / "models";
  config::Config config_;
  desktop_state::commands::ActivationCell cell_;
};

TEST_F(SetupStateTest, TheBatchSentenceFollowsTheConfiguredEngineExactly) {
  const std::string path = (models_ / "ggml-small.bin").string();
  struct Case {
    std::string engine;
    bool installed;
    std::string detail;
  };
  for (const Case& c : {
           Case{"parakeet", true,
                fmt::format("Parakeet is retained in configuration but {}. Batch and recording transcription resolve "
                            "to Whisper; small is installed at {}.",
                            reason, path)},
           Case{"parakeet", false,
                fmt::format("Parakeet is retained in configuration but {}. Batch and recording transcription resolve "
                            "to Whisper and need model small at {}.",
                            reason, path)},
           Case{"Parakeet", true, "Batch and recording transcription use Whisper. small is installed at " + path + "."},
           Case{"", false, "Batch and recording transcription need a Whisper model. small is missing at " + path + "."},
           Case{"auto", false,
                "Batch and recording transcription need a Whisper model. small is missing at " + path + "."},
       }) {
    fs::remove(path);
    if (c.installed) install("small");
    config_.transcription.engine = c.engine;
    const config::BackendReadiness r = transcription_engine_availability(config_);
    EXPECT_EQ(r.configured_backend, c.engine);
    EXPECT_EQ(r.resolved_backend, "whisper");
    EXPECT_EQ(r.ready, c.installed);
    EXPECT_EQ(r.next_action, c.installed ? "none" : "download-model");
    EXPECT_EQ(r.detail, c.detail) << c.engine;
  }
}

TEST_F(SetupStateTest, AnIncompleteTurboModelFallsBackToAnInstalledSmall) {
  config_.transcription.model = "large-v3-turbo-q5_0";
  write_text(models_ / "ggml-large-v3-turbo-q5_0.bin", "partial");
  install("small");
  const config::BackendReadiness r = transcription_engine_availability(config_);
  EXPECT_EQ(r.model_name, "small");
  EXPECT_TRUE(r.ready);
}

TEST(EngineRefusals, ParakeetAndAppleSpeechIgnoringCase) {
  EXPECT_EQ(parakeet_selection_refusal("Parakeet", "transcription engine"),
            fmt::format("Parakeet cannot be selected as the transcription engine: {}. Use Whisper; an existing "
                        "Parakeet preference is retained but resolves to Whisper.",
                        reason));
  EXPECT_EQ(apple_speech_selection_refusal("APPLE-SPEECH", "live transcript backend"),
            "Apple Speech cannot be selected as the live transcript backend: the signed Apple Speech secure private "
            "audio byte-transport service is unavailable or untrusted. Use Whisper; an existing Apple Speech "
            "preference is retained but resolves to Whisper.");
  for (std::string_view other : {"whisper", "auto", "", "parakeet "}) {
    EXPECT_FALSE(parakeet_selection_refusal(other, "dictation backend")) << other;
    EXPECT_FALSE(apple_speech_selection_refusal(other, "dictation backend")) << other;
  }
}

TEST_F(SetupStateTest, ThePrimarySurfaceIsTheOneThatNeedsSetup) {
  config_.live_transcript.model = "base";
  const nlohmann::json none = needs();
  EXPECT_TRUE(none["needsSetup"]);
  EXPECT_EQ(none["modelName"], "small");  // both missing: batch
  EXPECT_FALSE(none["hasMeetingsDir"]);
  EXPECT_FALSE(cell_.get().model_ready_at);

  install("small");
  fs::create_directories(config_.output_dir);
  const nlohmann::json live = needs();
  EXPECT_TRUE(live["needsSetup"]);
  EXPECT_EQ(live["modelName"], "base");
  EXPECT_FALSE(live["hasModel"]);
  EXPECT_EQ(live["activation"]["phase"], "needs-model");
  EXPECT_TRUE(live["hasMeetingsDir"]);
  EXPECT_TRUE(live["transcriptionSetup"]["batch"]["hasModel"]);
  EXPECT_EQ(live["transcriptionSetup"]["standaloneLive"]["surface"], "standalone-live");
  EXPECT_TRUE(cell_.get().model_ready_at);  // the batch model, once found
  EXPECT_TRUE(fs::exists(dir_ / "activation-state.json"));

  install("base");
  const nlohmann::json ready = needs();
  EXPECT_FALSE(ready["needsSetup"]);
  EXPECT_EQ(ready["engine"], "whisper");
  EXPECT_EQ(ready["activation"]["phase"], "ready-for-first-recording");
  for (const nlohmann::json* v : {&ready["parakeet"], &ready["transcriptionSetup"]["batch"]["parakeet"],
                                  &ready["transcriptionSetup"]["standaloneLive"]["parakeet"]})
    EXPECT_TRUE(v->is_null());
  EXPECT_EQ(ready["batch_transcription"].begin().key(), "configuredBackend");
  EXPECT_EQ(ready.begin().key(), "activation");  // sorted
}

TEST(ActivationView, ThePhaseOfEachStep) {
  ActivationProgress started;
  started.first_recording_started_at = "2025-03-04T14:00:00+02:00";
  ActivationProgress nudged = started;
  nudged.next_step_nudge_shown_at = "2025-03-04T15:00:00+02:00";
  struct Case {
    bool model;
    ActivationProgress progress;
    bool saved, recording, processing;
    std::string phase, next;
  };
  for (const Case& c : {
           Case{false, nudged, true, true, true, "needs-model", "download-model"},
           Case{true, {}, true, true, false, "ready-for-first-recording", "start-first-recording"},
           Case{true, started, true, true, true, "first-artifact-saved", "show-next-step"},
           Case{true, nudged, true, true, true, "activated", "explore-orvane"},
           Case{true, started, false, true, true, "recording-first-artifact", "keep-recording"},
           Case{true, started, false, false, true, "processing-first-artifact", "wait-for-first-artifact"},
           Case{true, started, false, false, false, "ready-for-first-artifact", "start-first-recording"},
       }) {
    const nlohmann::json view =
        desktop_state::commands::activation_view(c.model, c.progress, c.saved, c.recording, c.processing);
    EXPECT_EQ(view["phase"], c.phase);
    EXPECT_EQ(view["nextAction"], c.next) << c.phase;
    EXPECT_EQ(view["milestones"].size(), 7u);
    EXPECT_TRUE(view["firstArtifactPath"].is_null());
  }
}

}  // namespace
}  // namespace orvane::desktop_setup::commands
