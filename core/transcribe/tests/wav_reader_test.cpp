#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orvane/transcribe/wav_reader.hpp"

namespace orvane::transcribe::wav {
namespace {

std::string u16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); }

// A RIFF/WAVE file: a PCM fmt chunk of `bits`, the chunks in `extra`, then `data`.
std::string wave(unsigned bits, const std::string& data, const std::string& extra = "") {
  const unsigned align = bits / 8;
  const std::string fmt = "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(16000 * align) + u16(align) + u16(bits);
  const std::string body = "WAVE" + fmt + extra + "data" + u32(static_cast<unsigned>(data.size())) + data;
  return "RIFF" + u32(static_cast<unsigned>(body.size())) + body;
}

struct Opened {
  std::expected<Format, HeaderError> format;
  std::vector<float> samples;
};

Opened read_all(const std::string& bytes) {
  std::size_t at = 0;
  Reader reader([&](std::span<std::byte> out) -> std::expected<std::size_t, IoError> {
    const std::size_t n = std::min(out.size(), bytes.size() - at);
    std::memcpy(out.data(), bytes.data() + at, n);
    at += n;
    return n;
  });
  Opened opened{reader.open(), {}};
  if (!opened.format) return opened;
  while (auto sample = reader.next()) {
    if (!*sample) break;
    opened.samples.push_back(**sample);
  }
  return opened;
}

TEST(WavReader, SampleWidthsUpToSixtyFourBitsReadAndWiderAreRefused) {
  const struct {
    unsigned bits;
    std::string sample;  // one sample, little-endian
    float want;
  } cases[] = {
      {16, u16(0x4000), 0.5f},
      {24, std::string("\x00\x00\xC0", 3), -0.5f},
      {64, std::string(7, '\0') + "\x40", 0.5f},
  };
  for (const auto& c : cases) {
    const auto opened = read_all(wave(c.bits, c.sample));
    ASSERT_TRUE(opened.format) << c.bits;
    ASSERT_EQ(opened.samples.size(), 1u) << c.bits;
    EXPECT_FLOAT_EQ(opened.samples[0], c.want) << c.bits;
  }
  // Wider samples used to be scaled by a shift past 64 bits: values far outside [-1, 1].
  for (unsigned bits : {72u, 2072u}) {
    const auto opened = read_all(wave(bits, std::string(bits / 8, '\x7F')));
    ASSERT_FALSE(opened.format) << bits;
    EXPECT_EQ(opened.format.error().message, "unsupported WAV bit depth");
  }
}

TEST(WavReader, AnEmptyChunkBeforeTheDataIsSkipped) {
  const auto opened = read_all(wave(16, u16(0x4000), "LIST" + u32(0)));
  ASSERT_TRUE(opened.format);
  EXPECT_EQ(opened.samples, std::vector<float>{0.5f});
}

}  // namespace
}  // namespace orvane::transcribe::wav
