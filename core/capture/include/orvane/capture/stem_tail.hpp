// Live transcription of a native call from its growing stems: both files are tailed
// while the recorder helper writes them, turned into one 16 kHz mono stream and fed to
// the recording's live transcript sidecar.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "orvane/capture/capture_steps.hpp"

namespace orvane::capture::stem_tail {

using capture::SidecarSender;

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

// The feeder body: header wait, polling every `poll`, final drain. Its counters and
// stage timings go to the log as the progress of "stem-feeder".
void tail_stems_into_live(const std::filesystem::path& voice, const std::optional<std::filesystem::path>& system,
                          SidecarSender sender, std::shared_ptr<std::atomic<bool>> stop,
                          std::chrono::milliseconds poll = std::chrono::milliseconds(250));

std::optional<std::thread> spawn_live_transcription_from_stems(const std::filesystem::path& voice,
                                                               const std::optional<std::filesystem::path>& system,
                                                               const config::Config& config,
                                                               std::shared_ptr<std::atomic<bool>> stop,
                                                               std::optional<copilot::RelayAttachment> attachment =
                                                                   std::nullopt);
bool finish_live_transcription(const std::shared_ptr<std::atomic<bool>>& stop, std::optional<std::thread> sidecar,
                               const std::filesystem::path& recording, std::chrono::milliseconds budget);

}  // namespace orvane::capture::stem_tail
