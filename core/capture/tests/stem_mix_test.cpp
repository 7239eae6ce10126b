// Mixing a finished native call's stems: the sum and its clamp, rounding, unequal
// lengths across the bounded passes, and one stem alone.
#include "orvane/capture/stem_mix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/test_support/env.hpp"

namespace orvane::capture::stem_mix_test {
namespace {

using stem_tail::mix_stems_to_pcm16;

// A 16 kHz mono stem: PCM 16-bit, or float 32-bit when `floats` are given.
void write_stem(const std::filesystem::path& path, const std::vector<std::int16_t>& pcm,
                const std::vector<float>& floats = {}) {
  const bool is_float = !floats.empty();
  const std::uint16_t bits = is_float ? 32 : 16;
  std::string h(44, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, is_float ? 3 : 1, 2);
  put(22, 1, 2);
  put(24, 16'000, 4);
  put(28, 16'000u * bits / 8, 4);
  put(32, bits / 8, 2);
  put(34, bits, 2);
  std::memcpy(h.data() + 36, "data", 4);
  const auto bytes = is_float ? floats.size() * 4 : pcm.size() * 2;
  put(40, static_cast<std::uint32_t>(bytes), 4);
  std::ofstream out(path, std::ios::binary);
  out << h;
  if (is_float)
    out.write(reinterpret_cast<const char*>(floats.data()), static_cast<std::streamsize>(bytes));
  else
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(bytes));
}

// What one mixed output value must be, from two 16-bit inputs.
std::int16_t mixed(std::int16_t a, std::int16_t b) {
  const float sum = std::clamp(a / 32768.0f + b / 32768.0f, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::lround(static_cast<double>(sum) * 32767.0));
}

TEST(MixStemsToPcm16, SumsClampsAndRoundsHalvesAwayFromZero) {
  test_support::TempDir dir;
  // 16384/32768 is exactly 0.5, which scales to 16383.5: truncation would give 16383.
  write_stem(dir / "a.voice.wav", {16'384, -16'384, 30'000, -30'000, 0, 1});
  write_stem(dir / "a.system.wav", {0, 0, 30'000, -30'000, 0, -1});
  const auto out = mix_stems_to_pcm16(dir / "a.voice.wav", dir / "a.system.wav");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::int16_t>{16'384, -16'384, 32'767, -32'767, 0, 0}));
}

TEST(MixStemsToPcm16, FloatStemsOutOfRangeAndNaN) {
  test_support::TempDir dir;
  write_stem(dir / "a.voice.wav", {}, {1.5f, -3.0f, 0.5f, -0.5f, std::nanf("")});
  const auto out = mix_stems_to_pcm16(dir / "a.voice.wav", dir / "a.system.wav");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::int16_t>{32'767, -32'767, 16'384, -16'384, 0}));
}

TEST(MixStemsToPcm16, TheLongerStemsTailFollowsTheMixAcrossBoundedPasses) {
  test_support::TempDir dir;
  // Over 4 MiB in one stem, so it takes several passes, while the other ends in the
  // first: the longer stem's tail comes after the mixed part, unmixed, whichever it is.
  std::vector<std::int16_t> longer(2'500'000);
  for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<std::int16_t>(static_cast<int>(i % 2'000) - 1'000);
  const std::vector<std::int16_t> shorter(1'000'000, 700);
  for (const bool voice_longer : {true, false}) {
    SCOPED_TRACE(voice_longer);
    write_stem(dir / "a.voice.wav", voice_longer ? longer : shorter);
    write_stem(dir / "a.system.wav", voice_longer ? shorter : longer);
    const auto out = mix_stems_to_pcm16(dir / "a.voice.wav", dir / "a.system.wav");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), longer.size());
    for (std::size_t i = 0; i < out->size(); i += 997) {
      const auto want = i < shorter.size() ? mixed(longer[i], shorter[i]) : mixed(longer[i], 0);
      ASSERT_EQ((*out)[i], want) << i;
    }
    EXPECT_EQ((*out)[shorter.size() - 1], mixed(longer[shorter.size() - 1], shorter.back()));
    EXPECT_EQ((*out)[shorter.size()], mixed(longer[shorter.size()], 0));
    EXPECT_EQ(out->back(), mixed(longer.back(), 0));
  }
}

TEST(MixStemsToPcm16, OneStemAloneOrNone) {
  test_support::TempDir dir;
  write_stem(dir / "a.system.wav", {100, -200, 300});
  test_support::write_text(dir / "a.voice.wav", "not a wav");
  const std::vector<std::int16_t> alone{mixed(100, 0), mixed(-200, 0), mixed(300, 0)};
  EXPECT_EQ(mix_stems_to_pcm16(dir / "a.voice.wav", dir / "a.system.wav"), alone);
  EXPECT_EQ(mix_stems_to_pcm16(dir / "missing.voice.wav", dir / "a.system.wav"), alone);
  EXPECT_EQ(mix_stems_to_pcm16(dir / "a.system.wav", dir / "missing.wav"), alone);
  EXPECT_EQ(mix_stems_to_pcm16(dir / "a.voice.wav", dir / "missing.wav"), std::nullopt);
  write_stem(dir / "empty.wav", {});
  EXPECT_EQ(mix_stems_to_pcm16(dir / "empty.wav", dir / "missing.wav"), std::vector<std::int16_t>{});
}

}  // namespace
}  // namespace orvane::capture::stem_mix_test
