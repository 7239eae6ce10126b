// The console (`index.html`) in a window of its own, beside the main window: the
// menu bar's Open Console, the tray's entry and the palette's action open it.
#pragma once

#include <string_view>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_windows::commands {

inline constexpr std::string_view console_label = "console";

// "console", `index.html`, 1180 x 800 (at least 760 x 560), resizable, shown and focused.
desktop_state::WindowSpec console_window_spec();

// Builds the console window when there is none, else restores a minimized one; then
// shows and focuses it. Each failure goes to standard error.
void show_console_window(desktop_state::Shell& shell);

}  // namespace orvane::desktop_windows::commands
