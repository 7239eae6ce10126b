// The permission rows from the session's facts.
#include "orvane/capture/permissions.hpp"

#include <cstdlib>

#include <algorithm>

#include "orvane/capture/hotkey_x11.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/audio.hpp"
#include "orvane/platform/x11_session.hpp"

namespace orvane::capture::permissions {
namespace {

using orvane::platform::x11::x11_session;

PermissionRow row(MacPermissionKind kind, std::string label, bool optional, std::vector<std::string> required_for,
                  PermissionStatus status, std::string detail) {
  PermissionRow r;
  r.kind = kind;
  r.label = std::move(label);
  r.status = status;
  r.runtime_usable = status == PermissionStatus::Granted || status == PermissionStatus::NotNeeded;
  r.optional = optional;
  r.required_for = std::move(required_for);
  r.detail = std::move(detail);
  return r;
}

}  // namespace

std::string_view kind_name(MacPermissionKind kind) {
  static constexpr std::string_view names[] = {"microphone", "screenRecording", "inputMonitoring", "accessibility",
                                               "automation"};
  return names[static_cast<int>(kind)];
}

std::string_view status_name(PermissionStatus status) {
  static constexpr std::string_view names[] = {"granted",     "denied", "not_determined", "not_needed",
                                               "unsupported", "stale_or_restart_needed", "unknown"};
  return names[static_cast<int>(status)];
}

nlohmann::ordered_json row_json(const PermissionRow& r) {
  nlohmann::ordered_json j;
  j["kind"] = kind_name(r.kind);
  j["label"] = r.label;
  j["status"] = status_name(r.status);
  j["runtimeUsable"] = r.runtime_usable;
  j["optional"] = r.optional;
  j["requiredFor"] = r.required_for;
  j["detail"] = r.detail;
  j["settingsUrl"] = r.settings_url ? nlohmann::ordered_json(*r.settings_url) : nlohmann::ordered_json(nullptr);
  j["canOpenSettings"] = r.can_open_settings;
  j["canRequest"] = r.can_request;
  j["restartRecommended"] = r.restart_recommended;
  j["restartBlockedBy"] = r.restart_blocked_by;
  return j;
}

PlatformFacts current_facts() {
  const bool x11 = x11_session();
  // Other applications' fields are reached over AT-SPI: Accessibility is granted only
  // while the accessibility bus is up and enabled, as dictation's selection reads it.
  const bool assistive = x11 && orvane::platform::accessibility::system_accessibility().trusted();
  const auto sources = orvane::platform::audio::list_sources();
  const bool monitor = sources && std::ranges::any_of(*sources, [](const auto& s) { return s.is_monitor; });
  return PlatformFacts{MicrophoneAuthorization::Authorized, x11, x11, assistive,
                       x11 ? capture::hotkey_x11::native_hotkey_problem() : std::nullopt, monitor};
}

std::function<PlatformFacts()>& facts_source() {
  static std::function<PlatformFacts()> source = current_facts;
  return source;
}

PermissionStatus microphone_status(MicrophoneAuthorization a) {
  switch (a) {
    case MicrophoneAuthorization::Authorized: return PermissionStatus::Granted;
    case MicrophoneAuthorization::Denied:
    case MicrophoneAuthorization::Restricted: return PermissionStatus::Denied;
    case MicrophoneAuthorization::NotDetermined: return PermissionStatus::NotDetermined;
    case MicrophoneAuthorization::NoAudio: return PermissionStatus::Unsupported;
    case MicrophoneAuthorization::Other: return PermissionStatus::Unknown;
  }
  return PermissionStatus::Unknown;
}

namespace {

PermissionRow microphone_row(const PlatformFacts& facts) {
  const auto status = microphone_status(facts.microphone);
  std::string detail;
  switch (status) {
    case PermissionStatus::Granted: detail = "Pellum can access microphone audio for recording and dictation."; break;
    case PermissionStatus::Denied: detail = "Microphone access is denied by the audio server."; break;
    case PermissionStatus::NotDetermined: detail = "The audio server has not confirmed microphone access yet."; break;
    case PermissionStatus::Unsupported: detail = "Microphone permission checks are not supported on this platform."; break;
    default: detail = "Pellum could not determine microphone permission state."; break;
  }
  return row(MacPermissionKind::Microphone, "Microphone", false, {"recording", "dictation", "live transcript"}, status,
             detail);
}

PermissionRow screen_recording_row(const PlatformFacts& facts) {
  const bool granted = facts.call_audio_monitor;
  return row(MacPermissionKind::ScreenRecording, "Call capture (PulseAudio monitor)", true, {"native call capture"},
             granted ? PermissionStatus::Granted : PermissionStatus::Denied,
             granted ? "The sound server's monitor source lets Pellum record the other side of a call."
                     : "The sound server offers no monitor source, so a call records only your microphone. Install "
                       "pipewire-pulse (or pulseaudio) and sign in again.");
}

PermissionRow input_monitoring_row(const PlatformFacts& facts) {
  auto r = row(MacPermissionKind::InputMonitoring, "Input Monitoring", true, {"Caps Lock dictation shortcut"},
               facts.listen_events ? PermissionStatus::Granted : PermissionStatus::Denied,
               facts.listen_events ? "Pellum can observe the selected raw-key dictation shortcut."
                                   : "Input Monitoring is not currently available to Pellum.");
  if (facts.listen_events && facts.hotkey_problem) {
    r.runtime_usable = false;
    r.restart_recommended = true;
    r.detail += " " + *facts.hotkey_problem;
  }
  return r;
}

PermissionRow accessibility_row(const PlatformFacts& facts) {
  const bool granted = facts.accessibility;
  return row(MacPermissionKind::Accessibility, "Accessibility", true, {"desktop window titles", "browser/app context"},
             granted ? PermissionStatus::Granted : PermissionStatus::Denied,
             granted ? "Pellum can use focused app and window context when those features are enabled."
                     : "Focused app and window context is limited without Accessibility; meeting recording and "
                       "dictation still work.");
}

}  // namespace

PermissionRow automation_row() {
  return row(MacPermissionKind::Automation, "Automation", true, {"browser tab detection", "calendar suggestions"},
             PermissionStatus::NotNeeded,
             "Automation is target-app specific and checked only when a feature asks another app.");
}

PermissionRow microphone_row() { return microphone_row(facts_source()()); }
PermissionRow screen_recording_row() { return screen_recording_row(facts_source()()); }
PermissionRow input_monitoring_row() { return input_monitoring_row(facts_source()()); }
PermissionRow accessibility_row() { return accessibility_row(facts_source()()); }

// One reading of the session for every row: the sound server is asked once.
std::vector<PermissionRow> permission_rows() {
  const PlatformFacts facts = facts_source()();
  return {microphone_row(facts), screen_recording_row(facts), input_monitoring_row(facts), accessibility_row(facts),
          automation_row()};
}

namespace platform {
std::expected<void, PermissionRequestError> request_recording_permission(MacPermissionKind kind,
                                                                         const std::function<void()>& completion) {
  if (kind == MacPermissionKind::ScreenRecording || kind == MacPermissionKind::Microphone) {
    if (completion) completion();
    return {};
  }
  return std::unexpected(PermissionRequestError::Unsupported{});
}
}  // namespace platform

}  // namespace orvane::capture::permissions
