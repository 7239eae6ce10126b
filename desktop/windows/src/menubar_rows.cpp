// The popover's rows: its action, whose services are made over the shell it runs on, and
// the clock's hour cycle from the time locale.
#include <optional>
#include <string>

#include "orvane/calendar/calendar.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_state/time_labels.hpp"
#include "orvane/desktop_windows/menubar_rows.hpp"

namespace orvane::desktop_windows::commands {

namespace {

std::expected<void, std::string> menubar_action(const MenubarRowServices& services, MenubarAction action,
                                                const std::optional<calendar::CalendarEvent>& event) {
  desktop_state::Shell* shell = services.shell();
  if (shell == nullptr) return std::unexpected(std::string("The popover's window is gone."));
  if (auto acted = cmd_menubar_action(*shell, action, event, services.action_services(*shell)); !acted)
    return std::unexpected(acted.error().text());
  return {};
}

}  // namespace

void bind_menubar_rows(desktop_dispatch::Rows& rows, const MenubarRowServices& services) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_menubar_action",
            dd::command(dd::key<MenubarAction>("action"), dd::optional_key<calendar::CalendarEvent>("event"),
                        [services](MenubarAction action, std::optional<calendar::CalendarEvent> event) {
                          return menubar_action(services, action, event);
                        }));
  rows.bind(
      "cmd_clock_hour_cycle", dd::command([] {
        return std::string(desktop_state::commands::hour_cycle_name(desktop_state::commands::locale_hour_cycle()));
      }));
}

}  // namespace orvane::desktop_windows::commands
