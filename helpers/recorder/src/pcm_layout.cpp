#include "pcm_layout.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace orvane::sysrec {

using platform::audio::RawEncoding;

StreamDescription describe(const platform::audio::RawFormat& format) {
  StreamDescription d;
  d.sample_rate = format.rate;
  d.channels_per_frame = format.channels;
  d.frames_per_packet = 1;
  d.format_id = kFormatLinearPCM;
  std::uint32_t bytes = 0;
  switch (format.encoding) {
    case RawEncoding::U8: bytes = 1, d.bits_per_channel = 8, d.format_flags = kFlagPacked; break;
    case RawEncoding::S16LE: bytes = 2, d.bits_per_channel = 16, d.format_flags = kFlagSignedInteger | kFlagPacked; break;
    case RawEncoding::S16BE:
      bytes = 2, d.bits_per_channel = 16, d.format_flags = kFlagSignedInteger | kFlagPacked | kFlagBigEndian;
      break;
    case RawEncoding::S24LE: bytes = 3, d.bits_per_channel = 24, d.format_flags = kFlagSignedInteger | kFlagPacked; break;
    case RawEncoding::S24BE:
      bytes = 3, d.bits_per_channel = 24, d.format_flags = kFlagSignedInteger | kFlagPacked | kFlagBigEndian;
      break;
    // 24 valid bits in the low end of 32.
    case RawEncoding::S24_32LE: bytes = 4, d.bits_per_channel = 24, d.format_flags = kFlagSignedInteger; break;
    case RawEncoding::S24_32BE:
      bytes = 4, d.bits_per_channel = 24, d.format_flags = kFlagSignedInteger | kFlagBigEndian;
      break;
    case RawEncoding::S32LE: bytes = 4, d.bits_per_channel = 32, d.format_flags = kFlagSignedInteger | kFlagPacked; break;
    case RawEncoding::S32BE:
      bytes = 4, d.bits_per_channel = 32, d.format_flags = kFlagSignedInteger | kFlagPacked | kFlagBigEndian;
      break;
    case RawEncoding::F32LE: bytes = 4, d.bits_per_channel = 32, d.format_flags = kFlagFloat | kFlagPacked; break;
    case RawEncoding::F32BE:
      bytes = 4, d.bits_per_channel = 32, d.format_flags = kFlagFloat | kFlagPacked | kFlagBigEndian;
      break;
    case RawEncoding::ALaw: bytes = 1, d.bits_per_channel = 8, d.format_id = kFormatALaw; break;
    case RawEncoding::ULaw: bytes = 1, d.bits_per_channel = 8, d.format_id = kFormatULaw; break;
    case RawEncoding::Unknown: d.format_id = 0; break;
  }
  d.bytes_per_frame = bytes * format.channels;
  d.bytes_per_packet = d.bytes_per_frame;
  return d;
}

std::optional<LinearPCMLayout> LinearPCMLayout::fromStreamDescription(const StreamDescription& d) {
  if (d.format_id != kFormatLinearPCM) return std::nullopt;
  if (d.channels_per_frame == 0 || d.bits_per_channel == 0 || d.bytes_per_frame == 0 || d.bits_per_channel > 64) {
    return std::nullopt;
  }
  LinearPCMLayout layout;
  layout.channels = d.channels_per_frame;
  layout.bitsPerChannel = d.bits_per_channel;
  layout.bytesPerFrame = d.bytes_per_frame;
  layout.isNonInterleaved = (d.format_flags & kFlagNonInterleaved) != 0;
  if (layout.isNonInterleaved) {
    layout.bytesPerSample = d.bytes_per_frame;
  } else {
    if (d.bytes_per_frame % d.channels_per_frame != 0) return std::nullopt;
    layout.bytesPerSample = d.bytes_per_frame / d.channels_per_frame;
  }
  if (layout.bytesPerSample < 1 || layout.bytesPerSample > 8 || layout.bytesPerSample * 8 < layout.bitsPerChannel) {
    return std::nullopt;
  }
  layout.isFloat = (d.format_flags & kFlagFloat) != 0;
  layout.isBigEndian = (d.format_flags & kFlagBigEndian) != 0;
  layout.isSignedInteger = (d.format_flags & kFlagSignedInteger) != 0;
  layout.isAlignedHigh = (d.format_flags & kFlagAlignedHigh) != 0;
  return layout;
}

std::int64_t LinearPCMLayout::byteOffset(std::int64_t frame, std::int64_t channel, std::int64_t frameCount) const {
  if (isNonInterleaved) return (channel * frameCount + frame) * bytesPerFrame;
  return frame * bytesPerFrame + channel * bytesPerSample;
}

std::optional<float> LinearPCMLayout::sampleValue(std::span<const std::byte> bytes, std::int64_t offset) const {
  if (offset < 0 || offset + bytesPerSample > static_cast<std::int64_t>(bytes.size())) return std::nullopt;
  std::uint64_t raw = 0;
  for (std::int64_t i = 0; i < bytesPerSample; ++i) {
    const auto byte = static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(offset + i)]);
    if (isBigEndian) {
      raw = (raw << 8) | byte;
    } else {
      raw |= byte << (8 * i);
    }
  }
  if (isAlignedHigh && bitsPerChannel < 8 * bytesPerSample) raw >>= (8 * bytesPerSample - bitsPerChannel);
  if (isFloat) {
    float value = 0;
    if (bitsPerChannel == 32) {
      value = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
    } else if (bitsPerChannel == 64) {
      value = static_cast<float>(std::bit_cast<double>(raw));
    } else {
      return std::nullopt;
    }
    return std::isfinite(value) ? value : 0.0f;
  }
  if (bitsPerChannel < 64) raw &= (std::uint64_t{1} << bitsPerChannel) - 1;
  const double fullScale = std::ldexp(1.0, static_cast<int>(bitsPerChannel - 1));
  if (!isSignedInteger) return static_cast<float>((static_cast<double>(raw) - fullScale) / fullScale);
  std::int64_t value = 0;
  if (bitsPerChannel < 64) {
    if ((raw >> (bitsPerChannel - 1)) & 1) raw |= ~((std::uint64_t{1} << bitsPerChannel) - 1);
  }
  value = static_cast<std::int64_t>(raw);
  return static_cast<float>(static_cast<double>(value) / fullScale);
}

std::string formatIDString(std::uint32_t id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>((id >> shift) & 0xFF);
    if (c > 0x7F) return std::to_string(id);
    text += static_cast<char>(c);
  }
  return text;
}

bool downmixToMono(std::span<const std::byte> bytes, std::int64_t frameCount, const StreamDescription& description,
                   std::span<float> out) {
  if (frameCount <= 0 || static_cast<std::int64_t>(out.size()) < frameCount) return false;
  const auto layout = LinearPCMLayout::fromStreamDescription(description);
  if (!layout) return false;
  for (std::int64_t frame = 0; frame < frameCount; ++frame) {
    float sum = 0;
    for (std::int64_t channel = 0; channel < layout->channels; ++channel) {
      const auto value = layout->sampleValue(bytes, layout->byteOffset(frame, channel, frameCount));
      if (!value) return false;
      sum += *value;
    }
    out[static_cast<std::size_t>(frame)] = sum / static_cast<float>(layout->channels);
  }
  return true;
}

}  // namespace orvane::sysrec
