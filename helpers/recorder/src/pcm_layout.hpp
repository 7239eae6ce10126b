// Decoding captured linear PCM of any usable layout (integer or float, 1 to 64 bits,
// either byte order, packed low or aligned high, interleaved or planar) into mono float
// samples. Buffers are described as the capture format families name them: a format
// identifier (four characters), flags and byte counts, made from the Pulse sample spec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "orvane/platform/capture_session.hpp"

namespace orvane::sysrec {

inline constexpr std::uint32_t kFormatLinearPCM = 0x6C70636D;  // "lpcm"
inline constexpr std::uint32_t kFormatALaw = 0x616C6177;       // "alaw"
inline constexpr std::uint32_t kFormatULaw = 0x756C6177;       // "ulaw"

inline constexpr std::uint32_t kFlagFloat = 0x1;
inline constexpr std::uint32_t kFlagBigEndian = 0x2;
inline constexpr std::uint32_t kFlagSignedInteger = 0x4;
inline constexpr std::uint32_t kFlagPacked = 0x8;
inline constexpr std::uint32_t kFlagAlignedHigh = 0x10;
inline constexpr std::uint32_t kFlagNonInterleaved = 0x20;

struct StreamDescription {
  double sample_rate = 0;
  std::uint32_t format_id = 0;
  std::uint32_t format_flags = 0;
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
  std::uint32_t bytes_per_frame = 0;
  std::uint32_t channels_per_frame = 0;
  std::uint32_t bits_per_channel = 0;
};

// The description of what a Pulse stream delivers (always interleaved).
StreamDescription describe(const platform::audio::RawFormat& format);

struct LinearPCMLayout {
  std::int64_t channels = 0;
  std::int64_t bitsPerChannel = 0;
  std::int64_t bytesPerFrame = 0;
  std::int64_t bytesPerSample = 0;
  bool isFloat = false;
  bool isSignedInteger = false;
  bool isBigEndian = false;
  bool isNonInterleaved = false;
  bool isAlignedHigh = false;

  static std::optional<LinearPCMLayout> fromStreamDescription(const StreamDescription& description);
  std::int64_t byteOffset(std::int64_t frame, std::int64_t channel, std::int64_t frameCount) const;
  std::optional<float> sampleValue(std::span<const std::byte> bytes, std::int64_t offset) const;
};

// The identifier's four characters, or its decimal number when they are not ASCII.
std::string formatIDString(std::uint32_t format_id);

// Averages every frame's channels into `out` (at least frameCount floats); false when
// the layout is unusable or a sample lies outside the bytes.
bool downmixToMono(std::span<const std::byte> bytes, std::int64_t frameCount, const StreamDescription& description,
                   std::span<float> out);

}  // namespace orvane::sysrec
