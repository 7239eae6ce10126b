// The hand-over to the window shell: registers the managed state, runs the set-up once
// the loop starts and owns the main thread until the process ends; and the program's
// composition it runs, which the tests build the same way.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_tray/app_menu.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "rows.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

// Every service the program hands its set-up, its events, its rows and its menu bar.
// The rows' services refer to the set-up's and the events': the composition stays where
// it was made.
struct Composition {
  desktop_main::commands::QuitServices quit;
  TrayMenuSlot tray_menu = std::make_shared<std::function<void(std::string_view)>>();
  desktop_main::setup::SetupServices setup;
  desktop_windows::main::EventServices events;
  std::optional<RowServices> rows;
  desktop_tray::main::AppMenuServices menu;
};
std::unique_ptr<Composition> compose_program(StartedApp& app, desktop_main::setup::LoginItem* login_item,
                                             const ShellAccess& shell,
                                             std::function<desktop_dispatch::TaskRuntime*()> runtime);

// The status the program ends with.
int enter_shell(StartedApp&& app);

}  // namespace orvane::desktop_app
