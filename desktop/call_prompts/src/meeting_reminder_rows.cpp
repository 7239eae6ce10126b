// The reminder window's row over the reminder actions' services the program hands in.
#include <cstdint>
#include <string>

#include "orvane/desktop_call_prompts/meeting_reminder_rows.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_call_prompts::commands {

void bind_meeting_reminder_rows(desktop_dispatch::Rows& rows, const ReminderActionServices& reminders) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_meeting_prompt_action", dd::command(dd::key<std::uint64_t>("token"), dd::key<std::string>("action"),
                                                     [reminders](std::uint64_t token, std::string action) {
                                                       return desktop_call_prompts::commands::cmd_meeting_prompt_action(
                                                           token, action, reminders);
                                                     }));
}

}  // namespace orvane::desktop_call_prompts::commands
