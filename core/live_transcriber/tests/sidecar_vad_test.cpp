// The sidecar's voice activity detector: the energy rules as tables, the choice from the
// settings, Silero through whisper.cpp on espeak-ng speech, and the fall-back to energy.
#include <gtest/gtest.h>
#include <whisper.h>

#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live_transcriber/sidecar_vad.hpp"
#include "silero_reading.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"

namespace orvane::live_transcriber {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::LogCapture;
using orvane::test_support::TempDir;

constexpr const char* target = "orvane_core::live_transcriber";

// ---- Energy ----------------------------------------------------------------------------------

struct EnergyCase {
  std::string name;
  std::vector<float> rms;
  std::vector<bool> speaking;
  std::vector<std::uint64_t> silence_ms;
};

TEST(EnergyVad, Table) {
  const std::vector<EnergyCase> cases = {
      {"just above four times the initial floor", {0.0041f}, {true}, {0}},
      {"just below it", {0.0039f}, {false}, {100}},
      {"five windows of hangover, then silence",
       {0.01f, 0, 0, 0, 0, 0, 0, 0},
       {true, true, true, true, true, true, false, false},
       {0, 0, 0, 0, 0, 0, 100, 200}},
      {"speech inside the hangover restarts it",
       {0.01f, 0, 0, 0.01f, 0, 0, 0, 0, 0, 0},
       {true, true, true, true, true, true, true, true, true, false},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnergyVad vad;
    for (std::size_t i = 0; i < c.rms.size(); ++i) {
      const VadDecision d = vad.step(c.rms[i]);
      EXPECT_EQ(d.speaking, c.speaking[i]) << "window " << i;
      EXPECT_EQ(d.silence_ms, c.silence_ms[i]) << "window " << i;
      EXPECT_FLOAT_EQ(d.rms, c.rms[i]);
    }
  }
}

TEST(EnergyVad, FloorMovesOnlyInSilenceAndStaysInBounds) {
  struct Case {
    float rms;
    float floor;
  };
  for (const Case c : {Case{0.002f, 0.00102f}, Case{0.0f, 0.00094f}}) {
    EnergyVad vad;
    EXPECT_NEAR(vad.step(c.rms).noise_floor, c.floor, 1e-9);
  }

  EnergyVad hangover;
  hangover.step(0.01f);
  EXPECT_FLOAT_EQ(hangover.step(0.0f).noise_floor, 0.001f) << "the hangover keeps the floor";

  EnergyVad quiet;
  for (int i = 0; i < 500; ++i) quiet.step(0.0f);
  EXPECT_FLOAT_EQ(quiet.noise_floor, 0.0001f);

  // Just under the speech threshold each time, so the floor keeps rising to its cap.
  EnergyVad loud;
  for (int i = 0; i < 2000; ++i) EXPECT_FALSE(loud.step(std::min(0.079f, loud.noise_floor * 3.9f)).speaking);
  EXPECT_FLOAT_EQ(loud.noise_floor, 0.02f);
}

// ---- Silero's reading of its segments --------------------------------------------------------

TEST(SileroReading, Table) {
  const std::size_t two_seconds = 32'000;
  struct Case {
    std::string name;
    std::optional<float> end_cs;
    bool speaking;
    std::uint64_t silence_ms;
    std::size_t keep;
  };
  const std::vector<Case> cases = {
      {"segment ends 300 ms before the buffer's end", 170.0f, true, 0, keep_with_speech},
      {"segment ends 600 ms before it", 140.0f, false, 600, keep_with_speech},
      {"segment ends exactly 500 ms before it", 150.0f, false, 500, keep_with_speech},
      {"segment ends after the buffer", 250.0f, true, 0, keep_with_speech},
      {"no segment", std::nullopt, false, 1'100, keep_without_speech},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SileroReading r = read_silero_segments(c.end_cs, two_seconds, 1'000);
    EXPECT_EQ(r.speaking, c.speaking);
    EXPECT_EQ(r.silence_ms, c.silence_ms);
    EXPECT_EQ(r.keep, c.keep);
  }

  std::uint64_t silence = 0;
  for (int i = 1; i <= 10; ++i) {
    silence = read_silero_segments(std::nullopt, two_seconds, silence).silence_ms;
    EXPECT_EQ(silence, static_cast<std::uint64_t>(i) * 100);
  }
  EXPECT_EQ(read_silero_segments(std::nullopt, 0, std::numeric_limits<std::uint64_t>::max()).silence_ms,
            std::numeric_limits<std::uint64_t>::max());
}

// The last segment's end over known probabilities: 512-sample chunks, the sidecar's rules
// (open at 0.2, closed after 500 ms under 0.05, 150 ms at least, 80 ms of padding).
TEST(SileroReading, LastSegmentEndTable) {
  const SegmentRules rules{.chunk_samples = 512, .threshold = 0.2f, .min_speech_samples = 2'400,
                           .min_silence_samples = 8'000, .pad_samples = 1'280};
  const auto run = [](std::initializer_list<std::pair<int, float>> parts) {
    std::vector<float> probs;
    for (const auto& [count, p] : parts) probs.insert(probs.end(), static_cast<std::size_t>(count), p);
    return probs;
  };
  struct Case {
    std::string name;
    std::vector<float> probs;
    std::optional<float> end_cs;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"silence only", run({{40, 0.01f}}), std::nullopt},
      {"speech up to the end stays open, unpadded", run({{5, 0.01f}, {20, 0.9f}}), 80.0f},
      {"speech closed by 500 ms of silence, padded", run({{10, 0.9f}, {30, 0.01f}}), 40.0f},
      {"a closing silence not yet 500 ms long leaves it open", run({{10, 0.9f}, {12, 0.01f}}), 70.0f},
      {"a blip of 96 ms is no segment", run({{3, 0.9f}, {30, 0.01f}}), std::nullopt},
      {"a dip under 500 ms stays inside", run({{10, 0.9f}, {5, 0.01f}, {10, 0.9f}, {30, 0.01f}}), 88.0f},
      {"between the thresholds is neither", run({{10, 0.9f}, {30, 0.1f}}), 128.0f},
      {"the last of two segments", run({{10, 0.9f}, {30, 0.01f}, {10, 0.9f}, {30, 0.01f}}), 168.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last_segment_end_cs(c.probs, rules), c.end_cs);
  }
}

// ---- Choosing, and Silero itself --------------------------------------------------------------

class SileroVad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fs::create_directories(*dir_ / "models");
    orvane::test_support::silero_model(*dir_ / "models/ggml-silero-v6.2.0.bin");
    orvane::test_support::speech_wav(*dir_ / "speech.wav", "Thank you all for coming, let us look at the budget.");
    orvane::test_support::silence_wav(*dir_ / "before.wav", 1.0);
    orvane::test_support::silence_wav(*dir_ / "after.wav", 2.0);
    orvane::test_support::join_wavs({*dir_ / "before.wav", *dir_ / "speech.wav", *dir_ / "after.wav"}, *dir_ / "all.wav");
    ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/sox", (*dir_ / "all.wav").string(), "-e", "floating-point", "-b",
                                         "32", "-t", "raw", (*dir_ / "all.f32").string()}),
              "");
  }
  static void TearDownTestSuite() { delete dir_; }

  static config::Config config(const std::string& engine, bool model = true) {
    config::Config c;
    c.transcription.model_path = *dir_ / (model ? "models" : "empty");
    c.transcription.vad_engine = engine;
    return c;
  }

  static std::vector<float> samples() {
    std::ifstream in(*dir_ / "all.f32", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

  static float rms_of(std::span<const float> w) {
    double sum = 0;
    for (float s : w) sum += static_cast<double>(s) * s;
    return w.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(w.size())));
  }

  static TempDir* dir_;
  LogCapture log_{target};
  orvane::test_support::ScopedEnv trace_{"ORVANE_TRACE", "0"};
};
TempDir* SileroVad::dir_ = nullptr;

TEST_F(SileroVad, EngineValuesAndTheirWarnings) {
  const std::string ort = "ort-silero requested but this build was not compiled";
  const std::string unknown = "unknown transcription.vad_engine value";
  struct Case {
    std::string engine;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {"", ""},          {"silero", ""},         {"  Whisper ", ""},  {"DEFAULT", ""}, {"whisper-silero", ""},
      {"ort", ort},      {"silero-ort", ort},    {" ORT-Silero", ort}, {"energy", unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("engine '" + c.engine + "'");
    LogCapture log(target);
    auto vad = select_sidecar_vad(config(c.engine));
    ASSERT_TRUE(vad) << vad.error().text();
    EXPECT_EQ(vad->mode(), "silero");
    EXPECT_EQ(log.count_containing("warning"), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(log.count_containing(c.warning), 1u);
    }
    EXPECT_EQ(log.count_containing("info recording sidecar using whisper-Silero VAD vad_engine=\"whisper-silero\""),
              1u);
  }
  LogCapture log(target);
  ASSERT_TRUE(select_sidecar_vad(config("energy")));
  EXPECT_EQ(log.count_containing("requested=\"energy\""), 1u);
}

TEST_F(SileroVad, MissingModelFallsBackToEnergy) {
  auto vad = select_sidecar_vad(config("", false));
  ASSERT_TRUE(vad);
  EXPECT_EQ(vad->mode(), "energy");
  EXPECT_EQ(log_.count_containing("warning Silero VAD model unavailable for recording sidecar — falling back to energy VAD"),
            1u);
  EXPECT_EQ(log_.count_containing("info recording sidecar using energy VAD vad_engine=\"energy\""), 1u);
  EXPECT_TRUE(vad->step(std::vector<float>(1600, 0.01f), 0.01f).speaking);
}

TEST_F(SileroVad, UnloadableModelFallsBackToEnergy) {
  // Not a pinned name, so only whisper.cpp can tell the file is no model.
  TempDir models;
  std::ofstream(models / "ggml-silero-custom.bin") << std::string(4096, 'x');
  config::Config c = config("");
  c.transcription.model_path = models.path();
  c.transcription.vad_model = "silero-custom";
  auto vad = select_sidecar_vad(c);
  ASSERT_TRUE(vad);
  EXPECT_EQ(vad->mode(), "energy");
  EXPECT_EQ(log_.count_containing("warning failed to initialize Silero VAD for recording sidecar — falling back to "
                                  "energy VAD vad_model=\"" + (models / "ggml-silero-custom.bin").string() + "\" error="),
            1u);
  EXPECT_EQ(log_.count_containing("info recording sidecar using energy VAD"), 1u);
}

TEST_F(SileroVad, FindsTheSpeechAndTheSilenceAfterIt) {
  auto vad = select_sidecar_vad(config(""));
  ASSERT_TRUE(vad);
  ASSERT_EQ(vad->mode(), "silero");
  const std::vector<float> all = samples();
  ASSERT_GT(all.size(), 16'000u * 4);
  std::vector<VadDecision> decisions;
  for (std::size_t at = 0; at + 1600 <= all.size(); at += 1600) {
    const std::span<const float> w(all.data() + at, 1600);
    decisions.push_back(vad->step(w, rms_of(w)));
  }
  ASSERT_GE(decisions.size(), 40u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FALSE(decisions[i].speaking) << "leading silence, window " << i;
  EXPECT_EQ(decisions[7].silence_ms, 800u);
  const auto speech = std::ranges::count_if(decisions, [](const VadDecision& d) { return d.speaking; });
  EXPECT_GE(speech, 10) << "the spoken sentence lasts well over a second";
  EXPECT_FALSE(decisions.back().speaking);
  EXPECT_GE(decisions.back().silence_ms, 1'000u);
  EXPECT_FLOAT_EQ(decisions.back().noise_floor, 0.0f);
  EXPECT_EQ(vad->mode(), "silero");
}

TEST_F(SileroVad, FailedDetectionFallsBackToEnergyForTheRest) {
  auto vad = select_sidecar_vad(config(""));
  ASSERT_TRUE(vad);
  int reached = 0;
  {
    silero_seam::ScopedHook fail([&](std::string_view point) {
      if (point != "silero.detect") return;
      ++reached;
      throw std::runtime_error("detection broke");
    });
    const VadDecision loud = vad->step(std::vector<float>(1600, 0.01f), 0.01f);
    EXPECT_TRUE(loud.speaking);
    EXPECT_EQ(loud.silence_ms, 0u);
    EXPECT_EQ(vad->mode(), "energy");
    // Energy from now on: the detection is never tried again.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(vad->step(std::vector<float>(1600, 0.0f), 0.0f).speaking);
    EXPECT_EQ(vad->step(std::vector<float>(1600, 0.0f), 0.0f).silence_ms, 100u);
  }
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(log_.count_containing("warning Silero VAD failed during recording sidecar run — falling back to energy VAD "
                                  "error=\"detection broke\""),
            1u);

  auto quiet = select_sidecar_vad(config(""));
  ASSERT_TRUE(quiet);
  silero_seam::ScopedHook fail([](std::string_view) { throw std::runtime_error("again"); });
  const VadDecision d = quiet->step(std::vector<float>(1600, 0.002f), 0.002f);
  EXPECT_FALSE(d.speaking);
  EXPECT_EQ(d.silence_ms, 100u);
  EXPECT_NEAR(d.noise_floor, 0.00102f, 1e-9);
}

// The sidecar reads its kept probabilities with the library's own rules: over the same
// probabilities, its last segment ends where whisper.cpp's does, for the sidecar's
// settings and for the library's defaults (whose 100 ms silences let segments merge),
// with the speech closed and still open at the end.
TEST_F(SileroVad, LastSegmentEndsWhereTheLibrarysDoes) {
  whisper_vad_context_params cparams = whisper_vad_default_context_params();
  cparams.n_threads = 1;
  cparams.use_gpu = false;
  struct Free {
    void operator()(whisper_vad_context* v) const { whisper_vad_free(v); }
  };
  const std::unique_ptr<whisper_vad_context, Free> context(
      whisper_vad_init_from_file_with_params((*dir_ / "models/ggml-silero-v6.2.0.bin").c_str(), cparams));
  ASSERT_TRUE(context);
  const std::vector<float> all = samples();
  struct Case {
    std::string name;
    float threshold;
    int min_speech_ms, min_silence_ms, pad_ms;
  };
  const std::vector<Case> cases = {{"the sidecar's", 0.2f, 150, 500, 80}, {"the library's defaults", 0.5f, 250, 100, 30}};
  for (const std::size_t length : {all.size(), std::size_t{16'000 * 2}, std::size_t{16'000 * 3 + 700}}) {
    ASSERT_TRUE(whisper_vad_detect_speech(context.get(), all.data(), static_cast<int>(length)));
    const std::vector<float> probs(whisper_vad_probs(context.get()),
                                   whisper_vad_probs(context.get()) + whisper_vad_n_probs(context.get()));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", " + std::to_string(length) + " samples");
      whisper_vad_params params = whisper_vad_default_params();
      params.threshold = c.threshold;
      params.min_speech_duration_ms = c.min_speech_ms;
      params.min_silence_duration_ms = c.min_silence_ms;
      params.speech_pad_ms = c.pad_ms;
      params.max_speech_duration_s = std::numeric_limits<float>::max();
      whisper_vad_segments* segments = whisper_vad_segments_from_probs(context.get(), params);
      ASSERT_NE(segments, nullptr);
      const int n = whisper_vad_segments_n_segments(segments);
      const std::optional<float> library =
          n > 0 ? std::optional<float>(whisper_vad_segments_get_segment_t1(segments, n - 1)) : std::nullopt;
      whisper_vad_free_segments(segments);
      const SegmentRules rules{.chunk_samples = 512, .threshold = c.threshold,
                               .min_speech_samples = 16 * c.min_speech_ms, .min_silence_samples = 16 * c.min_silence_ms,
                               .pad_samples = 16 * c.pad_ms};
      EXPECT_EQ(last_segment_end_cs(probs, rules), library);
      if (length == all.size()) {
        EXPECT_TRUE(library) << "the sentence is a segment";
      }
    }
  }
}

TEST_F(SileroVad, ModelPathWithNulByteIsRefused) {
  config::Config c = config("");
  c.transcription.vad_model = (*dir_ / "models/ggml-silero-v6.2.0.bin").string() + std::string("\0x", 2);
  auto vad = select_sidecar_vad(c);
  ASSERT_FALSE(vad);
  EXPECT_TRUE(vad.error().text().starts_with("VAD model path contains null byte")) << vad.error().text();
}

}  // namespace
}  // namespace orvane::live_transcriber
