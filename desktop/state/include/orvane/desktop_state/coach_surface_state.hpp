// The Coach surface state: what the HUD and the other pages paint of a Coach session,
// kept in the application state (member 35) and sent whole as `copilot:state`. Its JSON
// form has exactly eight keys, an absent limitation or nudge written as null.
#pragma once

#include <optional>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/status.hpp"

namespace orvane::desktop_state {

struct CopilotSurfaceState {
  bool active = false;
  bool paused = false;
  copilot::CopilotState state = copilot::CopilotState::Off;
  std::string goal;
  std::string detail = "Coach is off.";
  std::optional<std::string> limitation;
  std::optional<copilot::Nudge> nudge;
  bool critical_notifications_enabled = false;  // "criticalNotificationsEnabled"

  static const json::Record<CopilotSurfaceState>& json_record();
  bool operator==(const CopilotSurfaceState&) const = default;
};

}  // namespace orvane::desktop_state
