// The tray calendar's and the menubar popover's services in the running program: the
// refresh thread, the popover's blur, the refresh requests, the section's shared state
// and the popover's opening from the tray.
#pragma once

#include <functional>
#include <memory>

#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

// The calendar section's state, one per program: the refresh thread writes it and the
// tray's menu handler reads its events by key.
std::shared_ptr<desktop_state::Guarded<desktop_calendar::main::TrayCalendarState>> tray_calendar_state();

// The section's services over the calendar sources this build has, Google's change look
// and the calendar visibility rule among them; the tray's and the prompts' are left for
// their parts to fill.
desktop_calendar::main::TrayCalendarServices tray_calendar_services(const StartedApp& app);
// The tray's calendar section as the set-up's refresh thread runs it: connected to the
// tray's entries and to the meeting prompt.
desktop_calendar::main::TrayCalendarServices program_tray_calendar_services(const StartedApp& app,
                                                                           const ShellAccess& shell,
                                                                           const TrayMenuSlot& tray_menu);

// `SetupServices::tray_calendar_refresh_loop`: the thread body over the running shell.
std::function<void()> tray_calendar_refresh_thread(const ShellAccess& shell,
                                                   desktop_calendar::main::TrayCalendarServices services);

// `EventServices::hide_menubar_on_blur` and `wake_calendar_watch`.
std::function<void()> menubar_blur_handler(const ShellAccess& shell);
std::function<void(int level)> calendar_wake();

// What the tray's "open the popover" entry calls: the popover at the top right of the
// work area (a second call closes it).
std::function<void()> menubar_opener(const ShellAccess& shell, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_app
