#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// What a whole read gives: the samples, then how it ended ("" at the end of the data).
struct Drained {
  std::vector<float> samples;
  std::string ending;
};

// Reads `bytes` `feed` bytes at a time, by next() when `block` is 0, else by read() of
// `block` samples.
Drained drain(const std::string& bytes, std::size_t feed, std::size_t block) {
  std::size_t at = 0;
  Reader reader([&](std::span<std::byte> out) -> std::expected<std::size_t, IoError> {
    const std::size_t n = std::min({out.size(), bytes.size() - at, feed});
    std::memcpy(out.data(), bytes.data() + at, n);
    at += n;
    return n;
  });
  Drained drained;
  if (!reader.open()) return {{}, "header refused"};
  std::vector<float> chunk(std::max<std::size_t>(block, 1));
  for (;;) {
    if (block == 0) {
      auto sample = reader.next();
      if (!sample) return drained.ending = sample.error().text(), drained;
      if (!*sample) return drained;
      drained.samples.push_back(**sample);
      continue;
    }
    auto got = reader.read(chunk);
    if (!got) return drained.ending = got.error().text(), drained;
    if (*got == 0) return drained;
    drained.samples.insert(drained.samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

TEST(WavReader, BlockReadsGiveWhatSampleBySampleReadsGive) {
  std::string pcm16;
  for (unsigned i = 0; i < 5000; ++i) pcm16 += u16((i * 7919u) & 0xFFFF);
  std::string pcm24;
  for (unsigned i = 0; i < 3001; ++i) pcm24 += std::string{static_cast<char>(i), static_cast<char>(i >> 3), static_cast<char>(i * 5)};
  std::string truncated = wave(16, pcm16);
  truncated.resize(truncated.size() - 4001);  // the data ends inside a sample, before its declared size
  std::string odd = wave(16, pcm16.substr(0, 999));  // a declared size that is not whole samples
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"16-bit", wave(16, pcm16)},
      {"24-bit", wave(24, pcm24)},
      {"8-bit", wave(8, pcm24.substr(0, 777))},
      {"truncated", truncated},
      {"odd declared size", odd},
      {"empty data", wave(16, "")},
  };
  for (const auto& f : files) {
    for (const std::size_t feed : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      const Drained want = drain(f.bytes, feed, 0);
      for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        const Drained got = drain(f.bytes, feed, block);
        EXPECT_EQ(got.samples, want.samples) << f.name << " feed " << feed << " block " << block;
        EXPECT_EQ(got.ending, want.ending) << f.name << " feed " << feed << " block " << block;
      }
    }
  }
  EXPECT_EQ(drain(truncated, 4096, 4096).ending, "WAV data ended before its declared size");
}

// A file of `channels` channels of `bits` (32 as float), whose data chunk declares
// `declared` bytes (its size unless given; 0xFFFFFFFF as a streaming writer leaves it),
// followed by the pad byte of an odd size when `pad`.
std::string frames_wave(unsigned bits, unsigned channels, const std::string& data, bool pad,
                        std::optional<unsigned> declared = std::nullopt) {
  const unsigned align = bits / 8 * channels;
  const std::string fmt = "fmt " + u32(16) + u16(bits == 32 ? 3 : 1) + u16(channels) + u32(16000) +
                          u32(16000 * align) + u16(align) + u16(bits);
  const std::string padding = pad && data.size() % 2 == 1 ? std::string(1, '\0') : "";
  const std::string body =
      "WAVE" + fmt + "data" + u32(declared.value_or(static_cast<unsigned>(data.size()))) + data + padding;
  return "RIFF" + u32(static_cast<unsigned>(body.size())) + body;
}

// The data may end past its last whole sample, its bytes all there, with the pad byte of
// an odd size or not, its size declared or left unknown: the samples before are read as
// any file's and the half one is dropped, the read ending as at the end of any data.
TEST(WavReader, HalfASampleAtTheEndOfTheDataIsDropped) {
  for (const unsigned bits : {16u, 24u, 32u})
    for (const unsigned channels : {1u, 2u}) {
      const unsigned width = bits / 8;
      std::string whole;
      for (unsigned i = 0; i < 5 * width * channels; ++i)
        whole += static_cast<char>(bits == 32 && i % 4 == 3 ? 0x3e : i * 37);
      const Drained want = drain(frames_wave(bits, channels, whole, false), 4096, 0);
      ASSERT_EQ(want.samples.size(), 5u * channels);
      ASSERT_EQ(want.ending, "");
      for (unsigned past = 1; past < width; ++past)
        for (const bool pad : {false, true})
          for (const bool unknown : {false, true}) {
            // An unknown size runs to the end of the file: a pad byte there is data, and
            // one that completes the half sample makes it whole.
            if (unknown && pad && (whole.size() + past) % 2 == 1 && past + 1 == width) continue;
            const std::string bytes = frames_wave(bits, channels, whole + std::string(past, '\x55'), pad,
                                                  unknown ? std::optional(0xFFFFFFFFu) : std::nullopt);
            for (const std::size_t feed : {std::size_t{1}, std::size_t{3}, std::size_t{4096}})
              for (const std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels, " +
                             std::to_string(past) + " bytes past, pad " + std::to_string(pad) + ", unknown size " +
                             std::to_string(unknown) + ", feed " + std::to_string(feed) + ", block " +
                             std::to_string(block));
                const Drained got = drain(bytes, feed, block);
                EXPECT_EQ(got.samples, want.samples);
                EXPECT_EQ(got.ending, "");
              }
          }
    }
}

}  // namespace
}  // namespace orvane::transcribe::wav
