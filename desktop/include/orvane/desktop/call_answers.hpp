// Small answers around calls and meetings: call detection's status and the text of a
// hold-to-talk shortcut action as its log entries carry it. The reminder settings are
// `commands::MeetingReminderSettings` (command_answers.hpp), the meeting prompt's
// outcome `commands::ReminderActionResult` (meeting_reminders.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/json/record.hpp"

namespace orvane::desktop::call_detect {

// {enabled, automationBlocked}: the browser refused to call detection at its last
// probe, none when there is none.
struct CallDetectionStatus {
  bool enabled = false;
  std::optional<std::string> automation_blocked;

  static const json::Record<CallDetectionStatus>& json_record();
};

}  // namespace orvane::desktop::call_detect

namespace orvane::desktop::dictation_shortcut {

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

}  // namespace orvane::desktop::dictation_shortcut
