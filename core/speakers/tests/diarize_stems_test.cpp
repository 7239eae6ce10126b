#include "orvane/speakers/diarize_stems.hpp"

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::speakers::diarize {
namespace {

namespace fs = std::filesystem;

// A WAV of 32-bit float samples (format 3) or 16-bit PCM.
void write_wav(const fs::path& path, const std::vector<float>& samples, std::uint16_t channels = 1, bool as_float = true,
               std::uint32_t rate = 16000) {
  std::string data;
  for (const float s : samples) {
    if (as_float) {
      data.append(reinterpret_cast<const char*>(&s), 4);
    } else {
      const auto v = static_cast<std::int16_t>(std::lround(s * 32767));
      data.append(reinterpret_cast<const char*>(&v), 2);
    }
  }
  const std::uint16_t bits = as_float ? 32 : 16;
  std::string h = "RIFF....WAVEfmt ";
  auto u32 = [&](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
  u32(16);
  u16(as_float ? 3 : 1);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  h += "data";
  u32(static_cast<std::uint32_t>(data.size()));
  const auto riff = static_cast<std::uint32_t>(h.size() - 8 + data.size());
  std::memcpy(h.data() + 4, &riff, 4);
  std::ofstream(path, std::ios::binary) << h << data;
}

std::vector<float> tone(double seconds, float level = 0.3f) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = level * static_cast<float>(std::sin(2 * M_PI * 440 * i / 16000.0));
  return s;
}

class Stems : public ::testing::Test {
 protected:
  StemDiscovery discover() { return discover_usable_stems(dir / "call.wav", DiarizationDeadline{}); }
  orvane::test_support::TempDir dir;
};

TEST_F(Stems, BothStemsWithoutTheRecording) {
  write_wav(dir / "call.voice.wav", tone(1));
  write_wav(dir / "call.system.wav", tone(1), 1, false);
  auto found = discover();
  ASSERT_TRUE(std::holds_alternative<StemDiscovery::Both>(found.value));
  EXPECT_EQ(discover_stems(dir / "call.wav"), std::make_pair(dir / "call.voice.wav", dir / "call.system.wav"));
}

TEST_F(Stems, SurvivingSystemStemIsProbedByItself) {
  write_wav(dir / "call.system.wav", tone(1));
  auto found = discover_usable_stems(dir / "call.system.wav", DiarizationDeadline{});
  const auto* only = std::get_if<StemDiscovery::SystemOnly>(&found.value);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->system, dir / "call.system.wav");
}

TEST_F(Stems, EmptySystemStemNextToAVoice) {
  write_wav(dir / "call.voice.wav", tone(1));
  std::ofstream(dir / "call.system.wav").flush();
  auto found = discover();
  const auto* voice = std::get_if<StemDiscovery::VoiceOnly>(&found.value);
  ASSERT_NE(voice, nullptr);
  EXPECT_FALSE(voice->invalid_partner.has_value());
  fs::remove(dir / "call.system.wav");
  EXPECT_TRUE(std::holds_alternative<StemDiscovery::NotApplicable>(discover().value));
}

TEST_F(Stems, BrokenVoiceAndSilentSystemFailClosed) {
  std::ofstream(dir / "call.voice.wav") << "not audio at all";
  write_wav(dir / "call.system.wav", std::vector<float>(16000, 0.0f));
  auto found = discover();
  const auto* failed = std::get_if<StemDiscovery::Failed>(&found.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.text(), "native call has no valid survivor; invalid stems: Voice: not a RIFF/WAVE file");
  EXPECT_FALSE(discover_stems(dir / "call.wav").has_value());
}

TEST_F(Stems, DetectionThresholdAndBrokenSignals) {
  const auto detected = [&](const char* name) { return stem_has_detected_audio(dir / name, DiarizationDeadline{}); };
  write_wav(dir / "edge.wav", std::vector<float>(32000, 0.001f));
  EXPECT_EQ(detected("edge.wav"), false);  // exactly 0.001 is not above it
  std::vector<float> tail(32000 + 100, 0.001f);
  for (std::size_t i = 32000; i < tail.size(); ++i) tail[i] = 0.002f;
  write_wav(dir / "tail.wav", tail);
  EXPECT_EQ(detected("tail.wav"), true);  // a final partial window counts
  write_wav(dir / "ragged.wav", std::vector<float>(3, 0.1f), 2);
  EXPECT_EQ(detected("ragged.wav").error().text(), "WAV ended inside an interleaved frame");
  write_wav(dir / "nan.wav", {0.1f, NAN});
  EXPECT_EQ(detected("nan.wav").error().text(), "non-finite WAV sample rejected during stem analysis");
  EXPECT_EQ(stem_has_detected_audio(dir / "edge.wav", DiarizationDeadline::after(std::chrono::seconds(0))).error().text(),
            "diarization deadline exceeded");
  EXPECT_EQ(stem_has_detected_audio("/orvane-private-audio/x.wav", DiarizationDeadline{}), false);
}

TEST_F(Stems, ClassifyAndObserve) {
  EXPECT_TRUE(std::holds_alternative<StemSignal::Silent>(classify_stem_signal(dir / "missing.wav").value));
  write_wav(dir / "two.wav", tone(2), 1, false);
  EXPECT_TRUE(std::holds_alternative<StemSignal::Active>(classify_stem_signal(dir / "two.wav").value));
  const ObservedSignal two = observe_stem_signal(dir / "two.wav", DiarizationDeadline{});
  EXPECT_EQ(two.frames_captured, 32000u);
  EXPECT_NEAR(two.max_rms, 0.3f, 1e-3);
  EXPECT_NEAR(two.avg_rms, 0.3f / std::sqrt(2.0f), 1e-3);
  write_wav(dir / "minute.wav", tone(60), 1, false);
  EXPECT_EQ(observe_stem_signal(dir / "minute.wav", DiarizationDeadline{}).frames_captured, 80000u);
  EXPECT_EQ(observe_stem_signal(dir / "missing.wav", DiarizationDeadline{}), ObservedSignal{});
}

}  // namespace
}  // namespace orvane::speakers::diarize
