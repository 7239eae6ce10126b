// The services the set-up and the quit path take from what exists in this build: the
// recording observation, the stop request, the main window's settings, the login item
// as an autostart entry, the job queue. The shell's glue adds its own (tray, shortcuts,
// notifications) before it runs the set-up.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

// The shell the event loop runs on: null before the loop runs and after it ends.
using ShellAccess = std::function<desktop_state::Shell*()>;
// Where the tray's picks go: filled once the rows' services exist, before the loop runs.
using TrayMenuSlot = std::shared_ptr<std::function<void(std::string_view id)>>;

// `app` must outlive what is returned: the services hold its state's members.
desktop_main::commands::QuitServices quit_services(const StartedApp& app);
desktop_main::setup::SetupServices setup_services(const StartedApp& app, desktop_main::setup::LoginItem* login_item,
                                                  const ShellAccess& shell, const TrayMenuSlot& tray_menu);
desktop_main::setup::SetupContext setup_context(const StartedApp& app);
// The window and run events' services: the palette state, the main window, the quit.
desktop_windows::main::EventServices event_services(const StartedApp& app,
                                                    const desktop_main::setup::SetupServices& setup,
                                                    const desktop_main::commands::QuitServices& quit,
                                                    const ShellAccess& shell, const TrayMenuSlot& tray_menu);

}  // namespace orvane::desktop_app
