// The stems' own reading: a growing WAV's header and the frames written since the
// last read, turned into 16 kHz mono. Only the feeder and the call mix read stems so.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::capture::stem_tail {

struct StemReader {
  std::filesystem::path path;
  std::string pending_bytes;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool float32 = false;
  std::uint64_t read_offset = 0;
  double pick_position = 0;
};

std::expected<StemReader, std::string> parse_stem_header(const std::filesystem::path& path);
// At most `max_bytes` new bytes per call, never past the file's current end.
std::expected<std::vector<float>, std::string> read_stem_frames(
    StemReader& reader, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// Frames of one read to 16 kHz mono by picking, the phase carried in `pick_position`.
std::vector<float> downmix_to_16k(StemReader& reader, std::span<const unsigned char> frames);
std::vector<float> mix_stem_samples(std::span<const float> voice, std::span<const float> system);

struct StemState {
  std::optional<StemReader> reader;
  std::vector<float> pending;
  bool active = false;
  std::chrono::steady_clock::time_point last_frames{};
};
// True when the stem was inactive and brings frames again (re-attached).
std::expected<bool, std::string> poll_stem(StemState& stem);

}  // namespace orvane::capture::stem_tail
