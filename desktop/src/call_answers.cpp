// Small answers around calls and meetings.
#include "orvane/desktop/call_answers.hpp"

namespace orvane::desktop::call_detect {

const json::Record<CallDetectionStatus>& CallDetectionStatus::json_record() {
  using S = CallDetectionStatus;
  static const json::Record<S> r{"CallDetectionStatus",
                                 {json::required("enabled", &S::enabled),
                                  json::optional("automationBlocked", &S::automation_blocked)}};
  return r;
}

}  // namespace orvane::desktop::call_detect

namespace orvane::desktop::dictation_shortcut {

std::string action_text(const ShortcutHoldAction& action) {
  struct Text {
    std::string operator()(StartHold) const { return "StartHold"; }
    std::string operator()(StartLocked) const { return "StartLocked"; }
    std::string operator()(Lock) const { return "Lock"; }
    std::string operator()(Stop stop) const {
      return stop.discard ? "Stop { discard: true }" : "Stop { discard: false }";
    }
    std::string operator()(NoAction) const { return "None"; }
  };
  return std::visit(Text{}, action);
}

}  // namespace orvane::desktop::dictation_shortcut
