// Test support for a home copied whole, as `cp -r` copies it: what a recording leaves in
// the queue, and what the files of a home hold, so a test sees that nothing run in the
// copy changed a file of the original.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace orvane::test_support {

// Two seconds of a 16 kHz mono 16-bit square tone as a WAV file's bytes, as a recording
// leaves its capture.
inline std::string tone_wav() {
  const std::uint32_t samples = 32'000, bytes = samples * 2;
  const auto u32 = [](std::uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
  };
  std::string wav = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + std::string("\x01\0\x01\0", 4) + u32(16'000) +
                    u32(32'000) + std::string("\x02\0\x10\0", 4) + "data" + u32(bytes);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * ((i / 20) % 2 ? 1 : -1));
    wav += char(v & 0xff);
    wav += char((v >> 8) & 0xff);
  }
  return wav;
}

// Every file under `root` but those of its `logs` folders, by its place there, with a
// digest of its bytes.
inline std::map<std::string, std::string> files_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "logs") it.disable_recursion_pending();
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out[fs::relative(it->path(), root).string()] = std::to_string(std::hash<std::string>{}(bytes));
  }
  return out;
}

}  // namespace orvane::test_support
