// The Coach surface's record as the pages read it.
#include "orvane/desktop_state/coach_surface_state.hpp"

namespace orvane::desktop_state {

const json::Record<CopilotSurfaceState>& CopilotSurfaceState::json_record() {
  using S = CopilotSurfaceState;
  static const json::Record<S> r{
      "CopilotSurfaceState",
      {json::required("active", &S::active), json::required("paused", &S::paused), json::required("state", &S::state),
       json::required("goal", &S::goal), json::required("detail", &S::detail),
       json::optional("limitation", &S::limitation), json::optional("nudge", &S::nudge),
       json::required("criticalNotificationsEnabled", &S::critical_notifications_enabled)}};
  return r;
}

}  // namespace orvane::desktop_state
