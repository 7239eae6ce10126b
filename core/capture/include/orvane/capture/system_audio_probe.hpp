// Before a call is recorded: which system-audio route the recording would capture, a
// five-second listen on it, and the recording-health blocks that describe a skipped or
// failed probe in the note.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/capture/system_audio_backend.hpp"
#include "orvane/note/recording_health.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture {

// What the probe would listen to: an input device name, "core-audio-tap", or the
// application a per-application back-end captures; nothing when no call source is
// configured; the configuration error in the words dual-source capture uses.
std::expected<std::optional<std::string>, system_audio_backend::SourceSettingError> resolve_system_audio_probe_device(
    const config::Config& config);

}  // namespace orvane::capture

namespace orvane::capture::health {

struct NotConfigured {};
struct StartFailed {
  std::string message;
};
struct Probed {
  capture::system_audio_backend::RouteDescription route;
  capture::system_audio_backend::SystemAudioProbeReport report;
};
using SystemAudioProbeOutcome = std::variant<NotConfigured, StartFailed, Probed>;

inline constexpr std::uint32_t probe_seconds = 5;

// Never fails: every failure is StartFailed with its own text.
SystemAudioProbeOutcome probe_system_audio_capture(const config::Config& config);

// The route's device name, or "configured system-audio route".
std::string probe_route_name(const std::optional<capture::system_audio_backend::RouteDescription>& route);

note::markdown::RecordingHealth recording_health_for_skipped_system_audio_probe(std::string_view reason);
note::markdown::RecordingHealth recording_health_for_system_audio_probe_failure(
    const std::optional<capture::system_audio_backend::RouteDescription>& route,
    const capture::system_audio_backend::SystemAudioProbeReport& report);

}  // namespace orvane::capture::health
