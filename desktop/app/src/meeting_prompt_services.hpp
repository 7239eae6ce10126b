// The meeting prompt in the running program: over its shell and state, opened and
// withdrawn by the tray calendar's refresh, shown again after a snooze.
#pragma once

#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_call_prompts/meeting_prompt.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

desktop_call_prompts::call_prompt::MeetingPromptServices meeting_prompt_services(const StartedApp& app,
                                                                                 const ShellAccess& shell);

// The refresh's prompts, withdrawals and dismissed reminders.
void connect_meeting_prompt_to_calendar(desktop_calendar::main::TrayCalendarServices& calendar, const StartedApp& app,
                                        const ShellAccess& shell);

}  // namespace orvane::desktop_app
