// Whether this machine is ready to record and process meetings: eleven read-only checks
// in a fixed order, each ending in an item with a state and a sentence for the user. No
// check fails; a probe that cannot start or hangs becomes an item like any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "orvane/capture/system_audio_probe.hpp"
#include "orvane/transcribe/health.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::health {

using transcribe::health::HealthItem;

// The calendar helper gets this long to answer.
inline constexpr std::chrono::seconds calendar_check_limit{10};

// What the checks ask the machine: the real device, screen, audio and calendar layers,
// or a test's stand-ins.
struct Probes {
  std::function<std::size_t()> input_device_count;
  std::function<bool()> screen_permission;
  std::function<capture::health::SystemAudioProbeOutcome(const config::Config&)> system_audio;
  std::function<std::optional<std::filesystem::path>()> calendar_helper;
  std::function<HealthItem(const config::Config&)> compressed_audio;
  std::chrono::nanoseconds calendar_limit = calendar_check_limit;
};
Probes system_probes();

// The eleven items, in order: speech model, VAD model, compressed audio imports, speaker
// diarization, microphone, system audio capture, screen recording, calendar access,
// watcher folders, meeting output folder, disk space.
std::vector<HealthItem> check_all(const config::Config& config);
std::vector<HealthItem> check_all(const config::Config& config, const Probes& probes);

HealthItem model_status(const config::Config& config);
HealthItem vad_model_status(const config::Config& config);
HealthItem diarization_status(const config::Config& config);
HealthItem mic_status(std::size_t device_count);
HealthItem check_system_audio_capture(const capture::health::SystemAudioProbeOutcome& outcome);
HealthItem health_item_for_system_audio_probe(
    const std::optional<capture::system_audio_backend::RouteDescription>& route,
    const capture::system_audio_backend::SystemAudioProbeReport& report);
// The permission probe runs only when screen context is enabled.
HealthItem screen_recording_status(const config::Config& config, const std::function<bool()>& permission);
// Runs "<helper> --status" only when the calendar is enabled.
HealthItem calendar_status(const config::Config& config, const Probes& probes);
HealthItem watcher_status(const config::Config& config);
HealthItem output_dir_status(const config::Config& config);
HealthItem disk_space(const config::Config& config);
// The disk-space item for a measured free space in GB (1024³ bytes); nothing when it
// could not be measured.
HealthItem disk_space_item(std::optional<double> free_gb);

}  // namespace orvane::health
