#include "orvane/capture/system_audio_probe.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/config/config.hpp"

namespace orvane::capture {

namespace {

std::string_view trim(std::string_view s) { return base::text::trim(s, " \t\n\r"); }

bool is_auto(std::string_view s) {
  if (s.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (static_cast<char>(s[i] | 0x20) != "auto"[i]) return false;
  return true;
}

}  // namespace

std::expected<std::optional<std::string>, system_audio_backend::SourceSettingError> resolve_system_audio_probe_device(
    const config::Config& config) {
  namespace sab = capture::system_audio_backend;
  auto backend = sab::parse_capture_backend(config.recording.capture_backend);
  if (!backend) return std::unexpected(backend.error());
  const auto& sources = config.recording.sources;
  if (!sources || !sources->call) return std::nullopt;
  const std::string call(trim(*sources->call));
  if (call.empty()) return std::nullopt;
  switch (*backend) {
    case sab::CaptureBackendKind::CoreAudioTap:
      if (sab::core_audio_tap_source_is_supported(call)) return std::optional<std::string>("core-audio-tap");
      return std::unexpected(sab::SourceSettingError::TapNeedsAuto{call});
    case sab::CaptureBackendKind::Tapwell:
      if (is_auto(call))
        return std::unexpected(sab::SourceSettingError::TapwellNeedsApplication{});
      return std::optional<std::string>(call);
    case sab::CaptureBackendKind::Loopback:
      break;
  }
  if (!is_auto(call)) return std::optional<std::string>(call);
  if (auto loopback = detect_loopback_device()) return loopback;
  return std::unexpected(system_audio_backend::SourceSettingError::NoSystemAudioDevice{});
}

}  // namespace orvane::capture

namespace orvane::capture::health {

namespace {

note::markdown::RecordingHealth one_system_warning(note::markdown::CaptureWarning warning) {
  note::markdown::RecordingHealth health;
  warning.source = note::markdown::CaptureSource::System;
  health.capture_warnings.push_back(std::move(warning));
  health.diarization_path = note::markdown::DiarizationPath::None;
  return health;
}

std::string_view trimmed(std::string_view s) { return base::text::trim(s); }

}  // namespace

SystemAudioProbeOutcome probe_system_audio_capture(const config::Config& config) {
  auto target = capture::resolve_system_audio_probe_device(config);
  if (!target) return StartFailed{target.error().text()};
  if (!*target) return NotConfigured{};
  auto backend = system_audio_backend::system_audio_backend_for_config(config, **target);
  if (!backend) return StartFailed{backend.error().text()};
  const auto route = (*backend)->current_route();
  auto report = (*backend)->probe(probe_seconds);
  if (!report) return StartFailed{report.error().text()};
  return Probed{route, *report};
}

std::string probe_route_name(const std::optional<system_audio_backend::RouteDescription>& route) {
  if (route && route->device_name) return *route->device_name;
  return "configured system-audio route";
}

note::markdown::RecordingHealth recording_health_for_skipped_system_audio_probe(std::string_view reason) {
  note::markdown::CaptureWarning warning;
  warning.kind = note::markdown::FailureKind::other("system-audio-probe-skipped");
  warning.message =
      fmt::format("System-audio readiness probe was skipped before recording. Operator reason: {}", trimmed(reason));
  warning.diagnostic_confidence = note::markdown::DiagnosticConfidence::Inferred;
  return one_system_warning(std::move(warning));
}

note::markdown::RecordingHealth recording_health_for_system_audio_probe_failure(
    const std::optional<system_audio_backend::RouteDescription>& route,
    const system_audio_backend::SystemAudioProbeReport& report) {
  note::markdown::CaptureWarning warning;
  if (!report.failure_kind)
    warning.kind = note::markdown::FailureKind::other("probe-failed");
  else if (*report.failure_kind == system_audio_backend::ProbeFailure::Silent)
    warning.kind = note::markdown::FailureKind{note::markdown::FailureKind::Silent, {}};
  else
    warning.kind = note::markdown::FailureKind{note::markdown::FailureKind::SourceStarved, {}};
  warning.message = fmt::format(
      "System-audio readiness probe failed before recording on '{}': {} frame(s), max RMS {:.4f}, avg RMS {:.4f}.",
      probe_route_name(route), report.observed.frames_captured, report.observed.max_rms, report.observed.avg_rms);
  // The back-end measures the signal it received: its finding is first-hand.
  warning.diagnostic_confidence = note::markdown::DiagnosticConfidence::High;
  return one_system_warning(std::move(warning));
}

}  // namespace orvane::capture::health
