// Test support: speech request frames built byte by byte, so that a test can break any
// one part of them.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::speech_worker::testing {

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::string metadata(std::uint64_t count, bool echo, std::string_view mode = "speech",
                            std::string_view locale = "en-US") {
  std::string m = "{\"schemaVersion\":1,\"mode\":\"" + std::string(mode) + "\",\"locale\":\"" + std::string(locale) +
                  "\",\"ensureAssets\":true,\"sampleRateHz\":16000,\"sampleCount\":" + std::to_string(count);
  if (echo) m += ",\"transportAcceptanceEcho\":true";
  return m + "}";
}

inline std::string frame_of(std::string_view meta, const std::vector<float>& samples) {
  std::string f("OASPCM1\0", 8);
  put_u32(f, static_cast<std::uint32_t>(meta.size()));
  f += meta;
  for (float s : samples) put_u32(f, std::bit_cast<std::uint32_t>(s));
  return f;
}

inline std::vector<float> ramp(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
  return s;
}

}  // namespace orvane::speech_worker::testing
