// The note window (`note.html`): one text area and a Save, for a line added to the
// running recording without leaving the application the user is in. Opened by the
// tray's and the menu bar's "Add Note…" while a recording runs.
#pragma once

#include <string_view>

#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_windows::commands {

inline constexpr std::string_view note_label = "note";

// "note", `note.html`, 420 x 260 at the default text size (its page scales it with the
// text zoom as it loads), centred, not resizable, above other windows, shown and focused.
desktop_state::WindowSpec note_window_spec();

// Builds the note window or brings it back; then shows and focuses it. Each failure goes
// to standard error.
void show_note_window(desktop_state::Shell& shell);

// "Add Note…": while a recording runs, the note window over the application in front,
// or the libreta itself when it is the window in front, neither bringing up the main
// window; with nothing recording, the main window, whose page says that notes need a
// recording.
void add_note(desktop_state::Shell& shell, bool recording,
              const desktop_main::commands::MainWindowServices& main_window);

}  // namespace orvane::desktop_windows::commands
