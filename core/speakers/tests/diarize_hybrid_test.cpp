#include "diarize_hybrid.hpp"

#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"
#include "pcm16_wav.hpp"

namespace orvane::speakers::diarize {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stem at 8 Hz whose every second holds one constant level.
void stem(const fs::path& path, const std::vector<float>& seconds) {
  std::vector<float> samples;
  for (const float level : seconds) samples.insert(samples.end(), 8, level);
  orvane::test_support::write_pcm16_wav(path, samples, 1, 8);
}

std::vector<float> levels(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> out;
  for (const auto& [count, level] : runs) out.insert(out.end(), static_cast<std::size_t>(count), level);
  return out;
}

EngineRunner engine_giving(std::vector<SpeakerSegment> segments) {
  return [segments](auto&&...) -> DiarizeResult<DiarizationResult> {
    DiarizationResult r;
    r.segments = segments;
    for (const auto& s : segments) r.speaker_embeddings[s.speaker] = {1.0f};
    return r;
  };
}

class Hybrid : public ::testing::Test {
 protected:
  std::optional<DiarizationResult> run(std::vector<SpeakerSegment> ml, std::optional<std::string> engine = "onnx") {
    return hybrid_source_aware(voice, system, {}, engine, DiarizationDeadline{}, engine_giving(std::move(ml)));
  }
  orvane::test_support::TempDir dir;
  fs::path voice = dir / "call.voice.wav";
  fs::path system = dir / "call.system.wav";
};

TEST_F(Hybrid, OneToOneCallTakesTheRemoteLabel) {
  stem(voice, levels({{30, 0.1f}, {40, 0.0f}}));
  stem(system, levels({{30, 0.0f}, {40, 0.1f}}));
  auto r = run({{"A", 30, 70}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->segments, (std::vector<SpeakerSegment>{{"SPEAKER_0", 0, 30}, {"SPEAKER_2", 30, 70}}));
  EXPECT_EQ(r->num_speakers, 2u);
  EXPECT_FALSE(r->stem_attributed);
  EXPECT_TRUE(r->capture_check);
  EXPECT_TRUE(r->speaker_embeddings.contains("SPEAKER_2"));
}

TEST_F(Hybrid, GroupCallAndGapsBetweenTurns) {
  stem(voice, levels({{10, 0.1f}, {10, 0.0f}}));
  stem(system, levels({{10, 0.0f}, {10, 0.1f}}));
  // ML labels that clash with the stem labels still become SPEAKER_2 and SPEAKER_3.
  auto group = run({{"SPEAKER_1", 9, 14}, {"SPEAKER_0", 14, 25}});
  EXPECT_EQ(group->segments,
            (std::vector<SpeakerSegment>{{"SPEAKER_0", 0, 10}, {"SPEAKER_2", 10, 14}, {"SPEAKER_3", 14, 20}}));

  auto gaps = run({{"B", 12, 14}, {"A", 16, 18}});
  EXPECT_EQ(gaps->segments, (std::vector<SpeakerSegment>{{"SPEAKER_0", 0, 10},
                                                         {"SPEAKER_1", 10, 12},
                                                         {"SPEAKER_2", 12, 14},
                                                         {"SPEAKER_1", 14, 16},
                                                         {"SPEAKER_3", 16, 18},
                                                         {"SPEAKER_1", 18, 20}}));
}

TEST_F(Hybrid, StemOnlyAttributionWhenTheModelAddsNothing) {
  stem(voice, levels({{10, 0.1f}, {10, 0.0f}}));
  stem(system, levels({{10, 0.0f}, {10, 0.1f}}));
  auto short_turns = run({{"A", 12, 12.4}});
  EXPECT_TRUE(short_turns->stem_attributed);
  EXPECT_EQ(short_turns->segments.back().speaker, "SPEAKER_1");
  auto no_engine = run({{"A", 10, 20}}, std::nullopt);
  EXPECT_TRUE(no_engine->stem_attributed && no_engine->capture_check);
  auto failing = hybrid_source_aware(voice, system, {}, "onnx", DiarizationDeadline{},
                                     [](auto&&...) -> DiarizeResult<DiarizationResult> {
                                       return std::unexpected(diarize_failed("boom"));
                                     });
  EXPECT_TRUE(failing->stem_attributed);
  // An unreadable stem gives nothing: the entry falls back to ML diarization.
  std::ofstream(voice) << "garbage";
  EXPECT_FALSE(run({}).has_value());
}

TEST_F(Hybrid, WorkerReportsASilentSystemStem) {
  stem(voice, levels({{5, 0.1f}}));
  stem(system, levels({{5, 0.0f}}));
  auto outcome = source_aware_work(dir / "call.wav", {}, std::nullopt, DiarizationDeadline{}, engine_giving({}));
  const auto* voice_only = std::get_if<SourceAwareOutcome::VoiceOnly>(&outcome.value);
  ASSERT_NE(voice_only, nullptr);
  EXPECT_EQ(voice_only->observed.frames_captured, 40u);
}

// A long call whose system stem stayed silent: the voice-stem recovery finds one
// speaker only, so the capture is reported degraded and the transcript stays unlabelled.
TEST_F(Hybrid, DegradedCaptureOfALongCall) {
  stem(voice, levels({{600, 0.1f}}));
  stem(system, levels({{600, 0.0f}}));
  testing::worker_seam() = {engine_giving({{"SPEAKER_1", 0, 600}}), std::chrono::seconds(30)};
  config::DiarizationConfig config;
  config.engine = "onnx";
  DiarizationOutcome outcome = diarize_with_sources(dir / "call.wav", config, {}, false);
  const auto* degraded = std::get_if<StemCaptureFailure>(&outcome);
  ASSERT_NE(degraded, nullptr);
  EXPECT_EQ(degraded->failure_kind.name, FailureKind::Silent);
  EXPECT_EQ(degraded->backend, "loopback-device");

  // Outside the primary transcript the same capture is simply diarized.
  DiarizationOutcome standalone = diarize_with_sources(dir / "call.wav", config, {std::nullopt, true}, false);
  EXPECT_TRUE(std::holds_alternative<DiarizationResult>(standalone));
  testing::worker_seam() = {};
}

TEST(AudioDuration, OnlyBoundedWav) {
  orvane::test_support::TempDir dir;
  stem(dir / "a.WAV", levels({{3, 0.1f}}));
  EXPECT_EQ(audio_duration_secs(dir / "a.WAV"), 3.0);
  for (const char* bad : {".wav", "a.mp3", "noext"}) {
    EXPECT_EQ(audio_duration_secs(dir / bad).error().text(), "safe audio duration probing requires bounded WAV input") << bad;
  }
  EXPECT_EQ(audio_duration_secs("/orvane-private-audio/x.wav").error().text(),
            "private audio tokens require the typed authorized entry point");
}

}  // namespace
}  // namespace orvane::speakers::diarize

namespace orvane::speakers::diarize {
namespace {

TEST(PrivateAudioEntry, RevalidatesAndNeverRunsStems) {
  auto audio = storage::register_private_audio("test-", ".wav");
  ASSERT_TRUE(audio.has_value());
  {
    auto writer = audio->writer_lease();
    ASSERT_TRUE(writer.has_value());
    // 16 kHz mono 16-bit, one second of silence.
    std::string h = "RIFF....WAVEfmt ";
    auto u32 = [&](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    h += "data";
    u32(32000);
    h += std::string(32000, '\0');
    ASSERT_TRUE(writer->write(std::as_bytes(std::span<const char>(h.data(), h.size()))));
  }
  ASSERT_TRUE(audio->seal().has_value());
  EXPECT_EQ(audio_duration_secs_authorized(*audio), 1.0);

  int runs = 0;
  testing::worker_seam() = {[&runs](const auto& path, auto&&...) -> DiarizeResult<DiarizationResult> {
                              ++runs;
                              EXPECT_TRUE(storage::is_capability_path(path));
                              return DiarizationResult{};
                            },
                            std::chrono::seconds(30)};
  config::DiarizationConfig config;
  config.engine = "onnx";
  EXPECT_TRUE(std::holds_alternative<DiarizationResult>(diarize_proof_bound_audio(*audio, config)));
  config.engine = "none";
  EXPECT_TRUE(std::get<DiarizationUnavailable>(diarize_proof_bound_audio(*audio, config)).is<DiarizationUnavailable::Disabled>());
  EXPECT_EQ(runs, 1);
  testing::worker_seam() = {};
}

}  // namespace
}  // namespace orvane::speakers::diarize
