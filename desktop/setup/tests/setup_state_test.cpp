// What transcription needs: the batch surface's sentence per configured engine, the
// refusals, the primary surface of `cmd_needs_setup`, the milestone it records and the
// onboarding phases.
#include "orvane/desktop_setup/setup_state.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/golden.hpp"
#include "orvane/transcribe/model_paths.hpp"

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
  // A model the transcriber accepts: a ggml header and one f16 tensor reaching the
  // released model's size (sparse, so nothing that large is written).
  void install(std::string_view name) { write_model(models_ / fmt::format("ggml-{}.bin", name), name); }
  static void write_model(const fs::path& path, std::string_view name) {
    const std::uint64_t floor = transcribe::expected_whisper_model_size_bytes(name).value_or(4096);
    constexpr std::uint64_t before_data = 81;
    const std::int32_t elements = static_cast<std::int32_t>((floor - before_data + 1) / 2);
    std::string bytes;
    const auto put = [&bytes](std::int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(0x67676d6c);
    for (std::int32_t v : {51864, 1500, 64, 2, 2, 448, 64, 2, 2, 80, 1}) put(v);  // the last: ftype f16
    for (std::int32_t v : {1, 1, 0, 0}) put(v);  // one mel filter of one float, no vocabulary
    for (std::int32_t v : {1, 1, 1, elements}) put(v);  // one dimension, a one-letter name, f16
    bytes += 't';
    ASSERT_EQ(bytes.size(), before_data);
    write_text(path, bytes);
    fs::resize_file(path, before_data + 2 * static_cast<std::uint64_t>(elements));
  }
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

// A file the transcriber would refuse is no model: an interrupted download, one that is
// all there but not a model, one whose tensors run past its end.
TEST_F(SetupStateTest, AModelTheTranscriberRefusesIsNotReady) {
  const fs::path file = models_ / "ggml-small.bin";
  const std::uint64_t whole = *transcribe::expected_whisper_model_size_bytes("small");
  const auto cut_at = [&](std::uint64_t size) {
    install("small");
    fs::resize_file(file, size);
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  for (const Case& c : {
           Case{"cut short", [&] { cut_at(whole / 3); }, "looks truncated"},
           Case{"at the size floor but its last tensor cut", [&] { cut_at(whole); }, "the file ends inside a tensor"},
           Case{"not a model", [&] { write_text(file, std::string(4096, 'x')); fs::resize_file(file, whole + 2); },
                "not a ggml Whisper model file"},
       }) {
    fs::remove(file);
    c.make();
    const config::BackendReadiness r = transcription_engine_availability(config_);
    EXPECT_FALSE(r.ready) << c.what;
    EXPECT_EQ(r.next_action, "download-model") << c.what;
    EXPECT_NE(r.detail.find(c.why), std::string::npos) << c.what << ": " << r.detail;
    EXPECT_TRUE(r.detail.starts_with("The small model is on disk but can't be used: ")) << r.detail;
    const nlohmann::json setup = needs();
    EXPECT_FALSE(setup["hasModel"]) << c.what;
    EXPECT_FALSE(setup["transcriptionSetup"]["standaloneLive"]["hasModel"]) << c.what;
    EXPECT_FALSE(cell_.get().model_ready_at) << c.what << ": no model-ready milestone for it";
  }
  // Downloaded again in place: the new file is checked, not the refusal kept.
  fs::remove(file);
  install("small");
  EXPECT_TRUE(transcription_engine_availability(config_).ready);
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

// The whole answer of a home without a model is the one the page tests give the pages
// (they refuse a key it lacks).
TEST_F(SetupStateTest, AHomeWithoutAModelGivesTheWholeAnswer) {
  std::string text = needs().dump(2);
  // The temporary folder and the test home's paths vary from run to run.
  for (const std::string& home : {dir_.path().string(), std::string(std::getenv("HOME"))})
    for (std::size_t at; (at = text.find(home)) != std::string::npos;) text.replace(at, home.size(), "<home>");
  test_support::expect_golden(PELLUM_ANSWER_CONTRACTS "/cmd_needs_setup.json", text + "\n");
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
