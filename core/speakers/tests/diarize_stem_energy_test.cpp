#include "diarize_stem_energy.hpp"

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::speakers::diarize {
namespace {

std::vector<StemEnergyWindow> windows(std::vector<float> rms) {
  std::vector<StemEnergyWindow> out;
  for (std::size_t i = 0; i < rms.size(); ++i) out.push_back({static_cast<double>(i), rms[i]});
  return out;
}

std::vector<float> repeat(float v, std::size_t n) { return std::vector<float>(n, v); }
std::vector<float> join(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StemEnergy, TurnsOfTwoSides) {
  const auto v = windows(join(repeat(0.1f, 5), repeat(0.0f, 5)));
  const auto s = windows(join(repeat(0.0f, 5), repeat(0.1f, 5)));
  auto r = attribute_stem_energies(0.85f, v, s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->segments, (std::vector<SpeakerSegment>{{"SPEAKER_0", 0, 5}, {"SPEAKER_1", 5, 10}}));
  EXPECT_EQ(r->num_speakers, 2u);
  EXPECT_FLOAT_EQ(r->voice_dominant_ratio, 0.5f);
  EXPECT_FLOAT_EQ(r->system_dominant_ratio, 0.5f);
  EXPECT_TRUE(r->stem_attributed && r->capture_check);
  EXPECT_FALSE(r->capture_failure.has_value());
}

TEST(StemEnergy, TiesCommonSpanAndSilence) {
  auto tie = attribute_stem_energies(0.85f, windows({0.1f}), windows({0.1f}));
  EXPECT_EQ(tie->segments.front().speaker, "SPEAKER_0");
  // Stems of 10 and 12 windows: the last two seconds are ignored.
  auto r = attribute_stem_energies(0.85f, windows(repeat(0.0f, 10)), windows(join(repeat(0.1f, 10), repeat(0.2f, 2))));
  EXPECT_EQ(r->segments.back().end, 10.0);
  EXPECT_FALSE(attribute_stem_energies(0.85f, windows(repeat(0.004f, 5)), windows(repeat(0.001f, 5))).has_value());
}

TEST(StemEnergy, CorrelatedStemsCollapseToTheUser) {
  std::vector<float> v, s;
  for (int i = 0; i < 20; ++i) {
    v.push_back(0.05f + 0.01f * (i % 5));
    s.push_back(0.06f + 0.01f * (i % 5) + (i % 3 == 0 ? 0.004f : 0.0f));
  }
  auto r = attribute_stem_energies(0.85f, windows(v), windows(s));
  EXPECT_EQ(r->segments, (std::vector<SpeakerSegment>{{"SPEAKER_0", 0, 20}}));
  EXPECT_EQ(r->num_speakers, 1u);
  // Two active windows are too few to collapse.
  auto few = attribute_stem_energies(0.85f, windows({0.01f, 0.02f, 0, 0, 0}), windows({0.02f, 0.04f, 0, 0, 0}));
  EXPECT_EQ(few->segments.front().speaker, "SPEAKER_1");
  // A constant system stem has no defined correlation.
  auto flat = attribute_stem_energies(0.85f, windows(v), windows(repeat(0.5f, 20)));
  EXPECT_EQ(flat->segments.front().speaker, "SPEAKER_1");
}

TEST(StemEnergy, SelfBleedRelabel) {
  auto r = attribute_stem_energies(0.85f, windows({0.01f, 0.02f}), windows({0.1f, 0.2f}));
  EXPECT_EQ(r->segments, (std::vector<SpeakerSegment>{{"SPEAKER_0", 0, 2}}));
}

TEST(StemEnergy, SilentAndSparseSystemStems) {
  auto silent = attribute_stem_energies(0.85f, windows(repeat(0.1f, 4)), windows(repeat(0.001f, 4)));
  ASSERT_TRUE(silent->capture_failure.has_value());
  EXPECT_EQ(silent->capture_failure->failure_kind.name, FailureKind::Silent);
  EXPECT_EQ(silent->capture_failure->voice_stem_active_ratio, 1.0f);
  std::vector<float> s = repeat(0.0f, 100);
  s[50] = 0.2f;
  auto sparse = attribute_stem_energies(0.85f, windows(repeat(0.1f, 100)), windows(s));
  EXPECT_EQ(sparse->capture_failure->failure_kind.name, FailureKind::Sparse);
  EXPECT_EQ(sparse->capture_failure->observed.frames_captured, 100u);
}

void write_pcm16(const std::filesystem::path& path, std::uint16_t channels, std::uint16_t bits, std::uint32_t frames,
                 std::int16_t level) {
  std::string data;
  for (std::uint32_t i = 0; i < frames * channels; ++i) data.append(reinterpret_cast<const char*>(&level), 2);
  std::string h = "RIFF....WAVEfmt ";
  auto u32 = [&](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
  u32(16);
  u16(1);
  u16(channels);
  u32(8);  // a low rate keeps the two-hour budget small
  u32(8 * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(bits);
  h += "data";
  u32(static_cast<std::uint32_t>(data.size()));
  const auto riff = static_cast<std::uint32_t>(h.size() - 8 + data.size());
  std::memcpy(h.data() + 4, &riff, 4);
  std::ofstream(path, std::ios::binary) << h << data;
}

TEST(StemEnergy, ReadingWindowsAndBudgets) {
  orvane::test_support::TempDir dir;
  // Two hours at 8 Hz is 57,600 frames: read in full; one frame more is refused.
  write_pcm16(dir / "full.wav", 3, 16, 57'600, 3277);
  auto full = read_stem_energy_windows(dir / "full.wav", DiarizationDeadline{});
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->size(), 7200u);
  EXPECT_NEAR(full->front().rms, 0.1f, 1e-3);
  write_pcm16(dir / "long.wav", 1, 16, 57'601, 3277);
  EXPECT_EQ(read_stem_energy_windows(dir / "long.wav", DiarizationDeadline{}).error(),
            fmt::format("failed to decode stem {}: decoded audio exceeds the diarization duration budget",
                        (dir / "long.wav").string()));
  write_pcm16(dir / "partial.wav", 1, 16, 12, 3277);
  EXPECT_EQ(read_stem_energy_windows(dir / "partial.wav", DiarizationDeadline{})->size(), 2u);
  EXPECT_TRUE(read_stem_energy_windows(dir / "missing.wav", DiarizationDeadline{}).error().starts_with("failed to open stem"));
}

TEST(StemEnergy, PushMergedSegment) {
  std::vector<SpeakerSegment> s;
  push_merged_segment(s, "A", 0, 1);
  push_merged_segment(s, "A", 1.005, 2);
  push_merged_segment(s, "A", 2.5, 3);
  push_merged_segment(s, "B", 3, 4);
  EXPECT_EQ(s, (std::vector<SpeakerSegment>{{"A", 0, 2}, {"A", 2.5, 3}, {"B", 3, 4}}));
}

}  // namespace
}  // namespace orvane::speakers::diarize
