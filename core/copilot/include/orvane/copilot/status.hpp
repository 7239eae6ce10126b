// The coach session's status as kept in `copilot-status.json`: the session, the engine's
// health and the state enumeration, with their readers. Whoever shows the file treats a
// failed read as the default status, so these readers never stop a caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/relay.hpp"

namespace orvane::copilot {

// Capitalised on disk, unlike the other enumerations of the status file.
enum class CopilotState : std::uint8_t { Off, Arming, Listening, Thinking, Nudge, Paused, Degraded };

// Both timestamps are held in UTC.
struct CopilotHealth {
  CopilotState state = CopilotState::Off;
  std::string provider;
  std::string model;
  std::uint64_t session_epoch = 0;
  std::optional<std::uint64_t> in_flight_revision;
  std::optional<std::uint64_t> latest_evidence_revision;
  std::optional<std::string> last_error;
  PolicySnapshot policy;
  base::timefmt::DateTime updated_ts;

  static const json::Record<CopilotHealth>& json_record();
  bool operator==(const CopilotHealth&) const = default;
};

struct CopilotSessionStatus {
  bool active = false;
  std::optional<std::uint32_t> pid;
  std::string goal;
  std::string surface;
  std::uint64_t cursor = 0;
  std::optional<RelayCursor> relay_cursor;
  EvidenceMode evidence_mode = EvidenceMode::FinalOnly;
  std::string capture_attachment;
  std::string provider_selection;
  std::optional<CopilotSetupNeeded> setup_needed;
  CopilotInputMode input_mode = CopilotInputMode::FinalOnly;
  CopilotHealth health;
  base::timefmt::DateTime updated_ts;
  // Where the session's model runs ("OnDevice", "LocalService" or "Cloud"), so another
  // process can say so without guessing from the provider's name; absent in older files.
  std::optional<std::string> model_locality;

  static const json::Record<CopilotSessionStatus>& json_record();
  bool operator==(const CopilotSessionStatus&) const = default;
};

// The whole text of `copilot-status.json`.
json::Read<CopilotSessionStatus> parse_session_status(std::string_view text);

}  // namespace orvane::copilot

namespace orvane::json {

template <>
struct EnumForms<copilot::CopilotState> {
  static constexpr std::array<std::string_view, 7> forms = {"Off",   "Arming", "Listening", "Thinking",
                                                            "Nudge", "Paused", "Degraded"};
};

}  // namespace orvane::json
