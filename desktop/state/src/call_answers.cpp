// Small answers around calls and meetings.
#include "orvane/desktop_state/call_answers.hpp"

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_state::call_detect {

const json::Record<CallDetectionStatus>& CallDetectionStatus::json_record() {
  using S = CallDetectionStatus;
  static const json::Record<S> r{"CallDetectionStatus",
                                 {json::required("enabled", &S::enabled),
                                  json::optional("automationBlocked", &S::automation_blocked),
                                  json::required("webMeetings", &S::web_meetings),
                                  json::optional("webMeetingsNote", &S::web_meetings_note)}};
  return r;
}

CallDetectionStatus call_detection_status(const config::Config& config) {
  CallDetectionStatus status;
  status.enabled = config.call_detection.enabled;
  return status;
}

void bind_call_answer_rows(desktop_dispatch::Rows& rows, CallAnswerServices services) {
  rows.bind("cmd_call_detection_status", desktop_dispatch::command([services] {
              return call_detection_status(services.settings->load());
            }));
}

}  // namespace orvane::desktop_state::call_detect

namespace orvane::desktop_state::dictation_shortcut {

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

}  // namespace orvane::desktop_state::dictation_shortcut
