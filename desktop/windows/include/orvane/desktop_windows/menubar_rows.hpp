// The popover's rows: cmd_menubar_action, through the running shell and the actions'
// services the program makes for it, and the clock's hour cycle (cmd_clock_hour_cycle).
#pragma once

#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_windows/menubar.hpp"

namespace orvane::desktop_windows::commands {

struct MenubarRowServices {
  // The running shell; null once the popover's window is gone.
  std::function<desktop_state::Shell*()> shell;
  // The popover's actions over that shell, made for each action.
  std::function<MenubarActionServices(desktop_state::Shell&)> action_services;
};

void bind_menubar_rows(desktop_dispatch::Rows& rows, const MenubarRowServices& services);

}  // namespace orvane::desktop_windows::commands
