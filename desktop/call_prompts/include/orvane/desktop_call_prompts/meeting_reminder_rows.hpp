// The reminder window's row: cmd_meeting_prompt_action, one of its buttons on a reminder.
#pragma once

#include "orvane/desktop_call_prompts/meeting_reminders.hpp"
#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_call_prompts::commands {

void bind_meeting_reminder_rows(desktop_dispatch::Rows& rows, const ReminderActionServices& reminders);

}  // namespace orvane::desktop_call_prompts::commands
