// Permission rows for the setup screens, and the microphone status the preflight reads.
// Linux asks no microphone grant, so the microphone reads as authorized; key monitoring
// and window context work in an X11 session (DISPLAY set, WAYLAND_DISPLAY not) and are
// unavailable elsewhere. Call audio needs no grant either: the row that stands for it is
// "Call capture (PulseAudio monitor)", usable while the sound server offers a monitor
// of its output. There is no settings pane and nothing to request.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::capture::permissions {

enum class MacPermissionKind { Microphone, ScreenRecording, InputMonitoring, Accessibility, Automation };
enum class PermissionStatus { Granted, Denied, NotDetermined, NotNeeded, Unsupported, StaleOrRestartNeeded, Unknown };

std::string_view kind_name(MacPermissionKind kind);
std::string_view status_name(PermissionStatus status);

struct PermissionRow {
  MacPermissionKind kind = MacPermissionKind::Microphone;
  std::string label;
  PermissionStatus status = PermissionStatus::Unknown;
  bool runtime_usable = false;
  bool optional = false;
  std::vector<std::string> required_for;
  std::string detail;
  std::optional<std::string> settings_url;
  bool can_open_settings = false;
  bool can_request = false;
  bool restart_recommended = false;
  std::vector<std::string> restart_blocked_by;
  bool operator==(const PermissionRow&) const = default;
};

// The members in the front-end's order; settingsUrl null when absent.
nlohmann::ordered_json row_json(const PermissionRow& row);

// What the platform answers; a seam for tests.
enum class MicrophoneAuthorization { Authorized, Denied, Restricted, NotDetermined, NoAudio, Other };
struct PlatformFacts {
  MicrophoneAuthorization microphone = MicrophoneAuthorization::Authorized;
  bool screen_capture = false;
  bool listen_events = false;
  bool accessibility = false;
  std::optional<std::string> hotkey_problem;  // the native hotkey's health check
  bool call_audio_monitor = false;            // the sound server lists a monitor source
};
PlatformFacts current_facts();
std::function<PlatformFacts()>& facts_source();

PermissionStatus microphone_status(MicrophoneAuthorization authorization);

PermissionRow microphone_row();
PermissionRow screen_recording_row();
PermissionRow input_monitoring_row();
PermissionRow accessibility_row();
PermissionRow automation_row();
std::vector<PermissionRow> permission_rows();

namespace platform {
// A permission that cannot be asked for here at all.
struct PermissionRequestError {
  struct Unsupported {};
  using Variant = std::variant<Unsupported>;

  PermissionRequestError(Unsupported alt) : value(alt) {}
  std::string text() const { return "Unsupported recording permission request."; }

  Variant value;
};

// Nothing can be requested on Linux: the microphone needs no grant, screen access
// follows the session.
std::expected<void, PermissionRequestError> request_recording_permission(MacPermissionKind kind,
                                                                         const std::function<void()>& completion);
}  // namespace platform

}  // namespace orvane::capture::permissions
