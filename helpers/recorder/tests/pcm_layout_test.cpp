// Decoding linear PCM: the layouts the sound server delivers and the ones refused.
#include "pcm_layout.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace orvane::sysrec {
namespace {

using platform::audio::RawEncoding;
using platform::audio::RawFormat;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(SysrecPcmLayout, EveryServerEncodingDecodes) {
  struct Case {
    RawEncoding encoding;
    std::vector<std::byte> data;  // one mono frame
    float expected;
  };
  const auto half = std::bit_cast<std::array<std::byte, 4>>(0.5f);
  const std::vector<Case> cases = {
      {RawEncoding::U8, bytes({0xC0}), 0.5f},
      {RawEncoding::S16LE, bytes({0x00, 0x40}), 0.5f},
      {RawEncoding::S16BE, bytes({0x40, 0x00}), 0.5f},
      {RawEncoding::S24LE, bytes({0x00, 0x00, 0x40}), 0.5f},
      {RawEncoding::S24BE, bytes({0x40, 0x00, 0x00}), 0.5f},
      {RawEncoding::S24_32LE, bytes({0x00, 0x00, 0xC0, 0x00}), -0.5f},  // low-aligned, sign from bit 23
      {RawEncoding::S24_32BE, bytes({0x00, 0xC0, 0x00, 0x00}), -0.5f},
      {RawEncoding::S32LE, bytes({0x00, 0x00, 0x00, 0xC0}), -0.5f},
      {RawEncoding::S32BE, bytes({0xC0, 0x00, 0x00, 0x00}), -0.5f},
      {RawEncoding::F32LE, {half.begin(), half.end()}, 0.5f},
      {RawEncoding::F32BE, {half.rbegin(), half.rend()}, 0.5f},
  };
  for (const auto& c : cases) {
    const auto description = describe(RawFormat{c.encoding, 48000, 1});
    float out = 99;
    ASSERT_TRUE(downmixToMono(c.data, 1, description, std::span(&out, 1))) << static_cast<int>(c.encoding);
    EXPECT_NEAR(out, c.expected, 1e-6) << static_cast<int>(c.encoding);
    EXPECT_EQ(formatIDString(description.format_id), "lpcm");
  }
}

TEST(SysrecPcmLayout, CompandedFormatsTakeTheUndecodablePath) {
  for (auto encoding : {RawEncoding::ALaw, RawEncoding::ULaw}) {
    const auto description = describe(RawFormat{encoding, 8000, 1});
    float out = 0;
    EXPECT_FALSE(downmixToMono(bytes({0x55}), 1, description, std::span(&out, 1)));
  }
  EXPECT_EQ(formatIDString(describe(RawFormat{RawEncoding::ALaw, 8000, 1}).format_id), "alaw");
  EXPECT_EQ(formatIDString(describe(RawFormat{RawEncoding::ULaw, 8000, 1}).format_id), "ulaw");
  EXPECT_EQ(formatIDString(0x8170636D), std::to_string(0x8170636Du));
}

TEST(SysrecPcmLayout, RefusedLayouts) {
  auto base = [] {
    StreamDescription d;
    d.sample_rate = 16000;
    d.format_id = kFormatLinearPCM;
    d.format_flags = kFlagSignedInteger | kFlagPacked;
    d.bytes_per_frame = 2;
    d.channels_per_frame = 1;
    d.bits_per_channel = 16;
    return d;
  };
  std::vector<StreamDescription> refused(7, base());
  refused[0].format_id = kFormatALaw;
  refused[1].channels_per_frame = 0;
  refused[2].bits_per_channel = 0;
  refused[3].bits_per_channel = 65;
  refused[4].bytes_per_frame = 6, refused[4].channels_per_frame = 4;
  refused[5].bytes_per_frame = 9, refused[5].bits_per_channel = 64;
  refused[6].bits_per_channel = 24;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_FALSE(LinearPCMLayout::fromStreamDescription(refused[i]).has_value()) << i;
  }
  EXPECT_TRUE(LinearPCMLayout::fromStreamDescription(base()).has_value());
}

TEST(SysrecPcmLayout, ChannelsAverageAndPlanesFollowEachOther) {
  StreamDescription stereo;
  stereo.format_id = kFormatLinearPCM;
  stereo.format_flags = kFlagFloat | kFlagPacked;
  stereo.bytes_per_frame = 8;
  stereo.channels_per_frame = 2;
  stereo.bits_per_channel = 32;
  std::vector<std::byte> data;
  for (float v : {0.75f, 0.25f, -0.75f, -0.25f}) {
    const auto raw = std::bit_cast<std::array<std::byte, 4>>(v);
    data.insert(data.end(), raw.begin(), raw.end());
  }
  float out[2] = {};
  ASSERT_TRUE(downmixToMono(data, 2, stereo, out));
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -0.5f);

  auto planar = stereo;
  planar.format_flags |= kFlagNonInterleaved;
  planar.bytes_per_frame = 4;
  ASSERT_TRUE(downmixToMono(data, 2, planar, out));
  EXPECT_FLOAT_EQ(out[0], 0.0f);  // (0.75 + -0.75) / 2
  EXPECT_FLOAT_EQ(out[1], 0.0f);

  data.pop_back();
  EXPECT_FALSE(downmixToMono(data, 2, stereo, out)) << "one byte short of the last sample";
}

TEST(SysrecPcmLayout, IntegerEdges) {
  const auto layout = *LinearPCMLayout::fromStreamDescription(describe(RawFormat{RawEncoding::S16LE, 48000, 1}));
  EXPECT_EQ(*layout.sampleValue(bytes({0x00, 0x80}), 0), -1.0f);
  EXPECT_EQ(layout.sampleValue(bytes({0x00}), 0), std::nullopt);
  const auto u8 = *LinearPCMLayout::fromStreamDescription(describe(RawFormat{RawEncoding::U8, 48000, 1}));
  EXPECT_EQ(*u8.sampleValue(bytes({0x00}), 0), -1.0f);
  EXPECT_EQ(*u8.sampleValue(bytes({0x80}), 0), 0.0f);
  const auto f32 = *LinearPCMLayout::fromStreamDescription(describe(RawFormat{RawEncoding::F32LE, 48000, 1}));
  const auto nan = std::bit_cast<std::array<std::byte, 4>>(std::nanf(""));
  EXPECT_EQ(*f32.sampleValue(std::vector<std::byte>(nan.begin(), nan.end()), 0), 0.0f);
}

}  // namespace
}  // namespace orvane::sysrec
