// The tray over this build's parts: its services (the capture activity from the
// palette's reading, the microphone's mute flag, the main window's theme), and the
// set-up and event services that build and refresh it and follow captures of other
// processes through the capture lifecycle watcher.
#pragma once

#include "orvane/desktop/events.hpp"
#include "orvane/desktop/setup.hpp"
#include "orvane/desktop/tray.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

// The update badge, the tray actions and the popover are left unset: their parts fill them.
desktop::TrayServices tray_services(const StartedApp& app, const ShellAccess& shell, const TrayMenuSlot& tray_menu);

// `build_tray`, `refresh_capture_indicators`, `watch_capture_lifecycle` and the main
// window's tray refresh.
void add_tray_setup_services(desktop::setup::SetupServices& services, const desktop::TrayServices& tray);
// `refresh_tray_from_state`.
void add_tray_event_services(desktop::main::EventServices& events, const desktop::TrayServices& tray);

}  // namespace orvane::desktop_app
