// The window rows, each through the running shell: cmd_show_main_window,
// cmd_close_meeting_prompt, cmd_scale_window, cmd_open_calendar_notes.
#pragma once

#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_windows {

struct WindowRowServices {
  // The running shell; null (or unset) before the loop runs.
  std::function<desktop_state::Shell*()> shell;
  // How the main window is built when it is brought back.
  desktop_main::commands::MainWindowServices main_window;
};

void bind_window_rows(desktop_dispatch::Rows& rows, const WindowRowServices& services);

}  // namespace orvane::desktop_windows
