// Where screen-context capture of one context session stands, kept as the
// `screen_context` member of the session's metadata in the context store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::graph::context_store {

enum class ScreenContextState : std::uint8_t {
  Off, Configured, PermissionUnavailable, WaitingForFirstCapture, Capturing, CaptureDegraded, Stopped, Cleaned,
};

// What happens to the screenshots after the meeting.
enum class ScreenContextRetention : std::uint8_t { Ephemeral, Retained, Cleaned };

// Times are held in local time.
struct ScreenContextStatus {
  std::optional<std::string> context_session_id;
  ScreenContextState state = ScreenContextState::Off;
  std::optional<std::uint64_t> configured_interval_secs;
  std::optional<base::timefmt::DateTime> worker_started_at;
  std::optional<base::timefmt::DateTime> worker_stopped_at;
  std::optional<base::timefmt::DateTime> last_attempt_at;
  std::optional<base::timefmt::DateTime> last_successful_capture_at;
  std::uint64_t successful_capture_count = 0;
  std::optional<std::string> most_recent_error;
  ScreenContextRetention retention = ScreenContextRetention::Ephemeral;

  static const json::Record<ScreenContextStatus>& json_record();
  bool operator==(const ScreenContextStatus&) const = default;
};

inline constexpr std::string_view screen_context_member = "screen_context";

// From the parsed `screen_context` member; failures carry no place.
json::Read<ScreenContextStatus> read_screen_context_status(const json::Json& value);

// The status of a session before anything was recorded: off, ephemeral, no captures.
ScreenContextStatus default_screen_context_status(std::string_view session_id);

// The session's status from its metadata: the `screen_context` member when the
// metadata is an object holding one that reads, else the default status. A member
// that does not read is dropped; the next status written replaces it.
ScreenContextStatus screen_context_status_for_session(std::string_view session_id, const json::Json& metadata);

// Sets the `screen_context` member of `metadata` (null becomes an object). Metadata
// of another kind is left as it is and false returned, rather than replaced.
bool set_screen_context_status(json::Json& metadata, const ScreenContextStatus& status);

}  // namespace orvane::graph::context_store

namespace orvane::json {

template <>
struct EnumForms<graph::context_store::ScreenContextState> {
  static constexpr std::array<std::string_view, 8> forms = {
      "off",     "configured",       "permission-unavailable", "waiting-for-first-capture",
      "capturing", "capture-degraded", "stopped",                "cleaned"};
};
template <>
struct EnumForms<graph::context_store::ScreenContextRetention> {
  static constexpr std::array<std::string_view, 3> forms = {"ephemeral", "retained", "cleaned"};
};

}  // namespace orvane::json
