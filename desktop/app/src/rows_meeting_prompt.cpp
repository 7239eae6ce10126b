// The meeting prompt's services in the program.
#include "meeting_prompt_services.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace cp = desktop_call_prompts::call_prompt;

cp::MeetingPromptServices meeting_prompt_services(const StartedApp& app, const ShellAccess& shell) {
  cp::MeetingPromptServices s;
  s.shell = shell;
  s.state = app.managed.state;
  return s;
}

void connect_meeting_prompt_to_calendar(desktop_calendar::main::TrayCalendarServices& calendar, const StartedApp& app,
                                        const ShellAccess& shell) {
  const auto prompts = meeting_prompt_services(app, shell);
  calendar.show_meeting_prompt = [prompts](const calendar::CalendarEvent& event, std::function<void()> shown) {
    cp::show_meeting_prompt(prompts, event, std::move(shown));
  };
  calendar.withdraw_changed_reminder = [prompts](const std::vector<calendar::CalendarEvent>& events) {
    cp::withdraw_changed_reminder(prompts, events);
  };
  calendar.reminder_dismissed = cp::reminder_dismissed;
}

}  // namespace orvane::desktop_app
