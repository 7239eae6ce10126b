// The microphone-only and call-capture preflights.
#include "orvane/capture/preflight.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/capture/capture_steps.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/config/config.hpp"

namespace orvane::capture {
namespace {

using permissions::MicrophoneAuthorization;
using permissions::PermissionStatus;

constexpr const char* m1 =
    "Pellum does not have microphone permission, so this recording would capture silence. Check that the input is "
    "present and not muted in your sound settings, then start the recording again.";
constexpr const char* m2 =
    "The audio server has not yet confirmed microphone access for Pellum. If the first few seconds capture silence, "
    "check the input in your sound settings.";
constexpr const char* m3 =
    "Pellum does not have microphone permission, so this call recording will miss your side. The other side is still "
    "captured.";
constexpr const char* m5 = "Quick thoughts only support memo intent. Use meeting mode for room or call capture.";

std::string m10(const std::string& label) {
  return fmt::format("Pellum inferred a call capture, but '{}' looks like a microphone input, not a call-audio route. "
                     "To record both sides, use the desktop app's native call capture path or choose an output "
                     "monitor (a '.monitor' source). If you intentionally want mic-only capture, explicitly allow "
                     "degraded call capture.",
                     label);
}

bool is_auto(const std::optional<std::string>& call) {
  if (!call) return false;
  std::string t(base::text::trim(*call));
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "auto";
}

}  // namespace

MicrophonePreflight preflight_microphone_only() {
  MicrophonePreflight p;
  switch (permissions::facts_source()().microphone) {
    case MicrophoneAuthorization::Denied:
    case MicrophoneAuthorization::Restricted:
      p.refusal = m1;
      p.decision = PreflightDecision::BlockedMicrophone;
      break;
    case MicrophoneAuthorization::NotDetermined: p.warnings.push_back(m2); break;
    default: break;
  }
  return p;
}

std::string PreflightError::text() const {
  if (const auto* route = std::get_if<Route>(&value)) return route->error.text();
  return m5;
}

std::expected<CallCapturePreflight, PreflightError> preflight_recording_with_native_call_capture(
    storage::RecordingMode mode, std::optional<CaptureIntent> intent, bool allow_degraded, bool native_call_capture,
    const config::Config& config) {
  CallCapturePreflight p;
  p.call_app = detect_active_call_app(config);
  if (mode == storage::RecordingMode::QuickThought) {
    if (intent && *intent != CaptureIntent::Memo) return std::unexpected(PreflightError::MemoOnly{});
    p.intent = CaptureIntent::Memo;
  } else {
    p.intent = intent ? *intent
                      : (config.recording.auto_call_intent && p.call_app ? CaptureIntent::Call : CaptureIntent::Room);
  }

  auto plan = resolve_call_source(config);
  if (!plan) {
    const std::string text = plan.error().text();
    const auto& sources = config.recording.sources;
    if (native_call_capture && p.intent == CaptureIntent::Call && sources && is_auto(sources->call) &&
        text == "audio I/O error: no loopback/system-audio device detected for dual-source capture") {
      auto voice = normalize_device_setting(sources->voice);
      auto device = select_input_device_with_name(voice ? voice : config.recording.device);
      if (!device) return std::unexpected(std::move(device.error()));
      plan = SingleSource{*device, device->name, voice ? voice : config.recording.device};
    } else {
      return std::unexpected(std::move(plan.error()));
    }
  }
  if (const auto* dual = std::get_if<DualSource>(&*plan)) {
    p.route_label = (dual->voice_name.empty() ? std::string("no microphone") : dual->voice_name) + " + " + dual->call_name;
    p.route_is_system_audio = dual->backend != system_audio_backend::CaptureBackendKind::Loopback ||
                              is_system_audio_device_name(dual->call_name);
  } else {
    p.route_label = std::get<SingleSource>(*plan).name;
    p.route_is_system_audio = is_system_audio_device_name(p.route_label);
  }
  p.degraded_allowed = allow_degraded || config.recording.allow_degraded_call_capture;

  if (p.intent == CaptureIntent::Call) {
    if (p.call_app) p.warnings.push_back(fmt::format("Detected active {} call.", *p.call_app));
    if (is_system_audio_device_name(p.route_label)) {
      p.warnings.push_back(fmt::format("Using '{}' as the input route for call capture.", p.route_label));
    } else if (p.degraded_allowed) {
      p.warnings.push_back(fmt::format(
          "Starting degraded call capture from '{}'. This will likely miss the remote side of the call.", p.route_label));
    } else {
      p.blocking_message = m10(p.route_label);
      p.decision = PreflightDecision::BlockedCallRoute;
    }
    if (p.route_is_system_audio) {
      p.blocking_message.reset();
      p.decision = PreflightDecision::Proceed;
      if (p.warnings.empty()) {
        p.warnings.push_back(fmt::format("Using '{}' as the capture route for call recording.", p.route_label));
      }
    } else if (!p.degraded_allowed) {
      p.blocking_message = m10(p.route_label);
      p.decision = PreflightDecision::BlockedCallRoute;
    }
  }

  const auto facts = permissions::facts_source()();
  p.microphone = permissions::microphone_status(facts.microphone);
  p.screen_recording_missing = !facts.screen_capture;
  if (p.intent == CaptureIntent::Call) {
    // System audio needs no screen access here: the native path counts as granted.
    const bool remote_captured = p.route_is_system_audio || native_call_capture;
    if (p.microphone == PermissionStatus::Denied) {
      if (remote_captured) {
        p.warnings.push_back(m3);
      } else {
        p.blocking_message = m1;
        p.decision = PreflightDecision::BlockedMicrophone;
      }
    } else if (p.microphone == PermissionStatus::NotDetermined) {
      p.warnings.push_back(m2);
    }
  } else if (p.microphone == PermissionStatus::Denied) {
    p.blocking_message = m1;
    p.decision = PreflightDecision::BlockedMicrophone;
  } else if (p.microphone == PermissionStatus::NotDetermined) {
    p.warnings.push_back(m2);
  }
  return p;
}

}  // namespace orvane::capture
