// The command palette's window: built or brought back on a toggle, closed by the page,
// the toggle or a lost focus, and a toggle that arrives during a close replayed once
// the close is done. The lifecycle byte (AppState member 43) is held only while it is
// read or changed, never across a window operation; member 44 is the replay request.
// Window failures never reach the caller: they go to standard error and leave a state
// from which the next toggle tries again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_windows::commands {

enum class PaletteLifecycle : std::uint8_t { Closed = 0, Opening = 1, Open = 2, Closing = 3 };

// "palette", 640 x 420, centred by the window system, not resizable, undecorated,
// above other windows, transparent where a compositor draws it, shown and focused.
desktop_state::WindowSpec palette_window_spec();

// cmd_toggle_palette: Closed opens, Opening is ignored, Open closes, Closing asks for a
// reopen once the close is done.
void toggle_palette(desktop_state::Shell& shell, desktop_state::AppState& state);
// Shows and focuses the existing window, or builds it: then Open; a failed build goes
// back to Closed.
void show_palette_window(desktop_state::Shell& shell, desktop_state::AppState& state);
void mark_palette_open(desktop_state::AppState& state);
// palette_close, and the close of a toggle or a lost focus: the window destroyed, the
// lifecycle Closed whatever it was, then a reopen asked for meanwhile.
void palette_close(desktop_state::Shell& shell, desktop_state::AppState& state);

// Shows a notice; false when it could not be shown.
using ShowNotice = std::function<bool(const std::string& title, const std::string& body)>;

// Once per data directory, while the palette shortcut is on: which keys open the
// palette. The marker `palette_first_run_shown` is written only after the notice was
// shown, so a notice that failed, or a shortcut that was off, is tried on a later start.
void show_palette_first_run_notice(const desktop_state::AppState& state, const std::filesystem::path& data_dir,
                                   const ShowNotice& show);

}  // namespace orvane::desktop_windows::commands
