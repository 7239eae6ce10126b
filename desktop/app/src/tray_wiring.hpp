// The tray over this build's parts: its services (the capture activity from the
// palette's reading, the microphone's mute flag, the main window's theme), and the
// set-up and event services that build and refresh it and follow captures of other
// processes through the capture lifecycle watcher.
#pragma once

#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_tray/tray.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

// The update badge is left unset: its part fills it. Picks go to `tray_menu`; the
// popover opens at the top right of the work area.
desktop_tray::TrayServices tray_services(const StartedApp& app, const ShellAccess& shell,
                                         const TrayMenuSlot& tray_menu);

// After a capture state change: the call prompt, the tray and the recording pill.
desktop_tray::commands::CaptureIndicatorServices capture_indicator_services(
    const desktop_tray::TrayServices& tray, std::shared_ptr<const desktop_state::Settings> settings);

// `build_tray`, `refresh_capture_indicators`, `watch_capture_lifecycle` and the main
// window's tray refresh.
void add_tray_setup_services(desktop_main::setup::SetupServices& services, const desktop_tray::TrayServices& tray,
                             std::shared_ptr<const desktop_state::Settings> settings);
// `refresh_tray_from_state`.
void add_tray_event_services(desktop_windows::main::EventServices& events, const desktop_tray::TrayServices& tray);

// The calendar section's entries, retitles and label go into the tray's menu and title.
void connect_calendar_to_tray(desktop_calendar::main::TrayCalendarServices& calendar,
                              const desktop_tray::TrayServices& tray);

}  // namespace orvane::desktop_app
