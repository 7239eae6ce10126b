// Small answers around calls and meetings: call detection's status and the text of a
// hold-to-talk shortcut action as its log entries carry it. The reminder settings are
// `commands::MeetingReminderSettings` (command_answers.hpp), the meeting prompt's
// outcome `commands::ReminderActionResult` (meeting_reminders.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_state::call_detect {

inline constexpr std::string_view web_meetings_unavailable =
    "Meet and Teams in a browser tab are not noticed on this platform: a tab’s address cannot be read. Calls in "
    "installed applications are.";

// {enabled, automationBlocked, webMeetings, webMeetingsNote}: the browser that refused
// call detection at its last probe, none when there is none; whether meetings in a
// browser tab are noticed, and if not, why.
struct CallDetectionStatus {
  bool enabled = false;
  std::optional<std::string> automation_blocked;
  bool web_meetings = false;
  std::optional<std::string> web_meetings_note = std::string(web_meetings_unavailable);

  static const json::Record<CallDetectionStatus>& json_record();
};

// Whether the settings switch call detection on. Nothing is ever blocked here: this
// platform has no browser automation permission for a tab probe to be refused, and no
// tab probe at all, so web meetings are never noticed.
CallDetectionStatus call_detection_status(const config::Config& config);

struct CallAnswerServices {
  std::shared_ptr<const desktop_state::Settings> settings;
};
// cmd_call_detection_status, from the settings file as it is at each call.
void bind_call_answer_rows(desktop_dispatch::Rows& rows, CallAnswerServices services);

}  // namespace orvane::desktop_state::call_detect

namespace orvane::desktop_state::dictation_shortcut {

// What a press or release of the hold-to-talk shortcut leads to.
struct StartHold {};
struct StartLocked {};
struct Lock {};
struct Stop {
  bool discard = false;  // the dictation is thrown away
};
struct NoAction {};
using ShortcutHoldAction = std::variant<StartHold, StartLocked, Lock, Stop, NoAction>;

// "StartHold", "StartLocked", "Lock", "Stop { discard: true }" (or false), "None".
std::string action_text(const ShortcutHoldAction& action);

}  // namespace orvane::desktop_state::dictation_shortcut
