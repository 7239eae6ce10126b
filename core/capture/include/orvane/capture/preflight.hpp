// The recording preflight: before a recording starts, whether it can capture anything
// useful. Looks only; opens no device and changes no setting.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/capture/permissions.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::capture {

enum class CaptureIntent { Memo, Room, Call };
enum class PreflightDecision : std::uint8_t { BlockedCallRoute = 0, BlockedMicrophone = 1, Proceed = 2 };

struct MicrophonePreflight {
  std::vector<std::string> warnings;
  std::optional<std::string> refusal;
  PreflightDecision decision = PreflightDecision::Proceed;
};

struct CallCapturePreflight {
  std::string route_label;
  std::vector<std::string> warnings;
  std::optional<std::string> call_app;
  std::optional<std::string> blocking_message;
  bool route_is_system_audio = false;
  bool degraded_allowed = false;
  CaptureIntent intent = CaptureIntent::Room;
  PreflightDecision decision = PreflightDecision::Proceed;
  capture::permissions::PermissionStatus microphone = capture::permissions::PermissionStatus::Granted;
  bool screen_recording_missing = false;
};

// Why a recording was refused before it started: quick thoughts are memos only, or the
// call route could not be resolved.
struct PreflightError {
  struct MemoOnly {};
  struct Route { CaptureError error; };
  using Variant = std::variant<MemoOnly, Route>;

  template <orvane::detail::AlternativeOf<Variant> A>
  PreflightError(A alt) : value(std::move(alt)) {}
  PreflightError(CaptureError error) : value(Route{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

MicrophonePreflight preflight_microphone_only();
std::expected<CallCapturePreflight, PreflightError> preflight_recording_with_native_call_capture(
    storage::RecordingMode mode, std::optional<CaptureIntent> intent, bool allow_degraded, bool native_call_capture,
    const config::Config& config);

}  // namespace orvane::capture
