// Test fixture: a 16-bit PCM WAV file from float samples, each written to every channel.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::test_support {

inline void write_pcm16_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                            std::uint16_t channels = 1, std::uint32_t rate = 16000) {
  std::string data;
  for (const float s : samples) {
    const auto v = static_cast<std::int16_t>(std::lround(s * 32767));
    for (std::uint16_t c = 0; c < channels; ++c) data.append(reinterpret_cast<const char*>(&v), 2);
  }
  std::string h = "RIFF....WAVEfmt ";
  auto u32 = [&](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  h += "data";
  u32(static_cast<std::uint32_t>(data.size()));
  const auto riff = static_cast<std::uint32_t>(h.size() - 8 + data.size());
  std::memcpy(h.data() + 4, &riff, 4);
  std::ofstream(path, std::ios::binary) << h << data;
}

}  // namespace orvane::test_support
