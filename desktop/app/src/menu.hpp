// The application menu bar and the launcher entry over what this build has: the
// services the menu's items call (those of parts not in this build stay unset and
// their entries disabled), the bar put on the shell, and the program's entry in the
// applications menu written at its first start.
#pragma once

#include <filesystem>

#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_tray/app_menu.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

desktop_tray::main::AppMenuServices menu_services(const StartedApp& app,
                                                  const desktop_main::setup::SetupServices& setup,
                                                  const desktop_main::commands::QuitServices& quit,
                                                  const ShellAccess& shell);

// Builds the bar for what `services` can do and puts it on `shell`; `services`
// outlives the shell.
void install_app_menu(desktop_state::Shell& shell, const desktop_tray::main::AppMenuServices& services);

// On the first start only: `<data home>/applications/<program>.desktop` starting
// `executable`, and its icon. A failure is written to standard error; start-up goes on.
void write_launcher_at_first_start(const StartedApp& app, const std::filesystem::path& executable);

}  // namespace orvane::desktop_app
