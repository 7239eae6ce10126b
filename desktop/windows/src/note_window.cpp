// The note window and the choice between it and the main window's own note request.
#include "orvane/desktop_windows/note_window.hpp"

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_main/present_window.hpp"
#include "orvane/desktop_windows/window_scaling.hpp"

namespace orvane::desktop_windows::commands {

desktop_state::WindowSpec note_window_spec() {
  const LogicalSize size = designed_size(note_label).value_or(LogicalSize{420, 260});
  desktop_state::WindowSpec spec;
  spec.label = std::string(note_label);
  spec.page = "note.html";
  spec.title = std::string(base::i18n::tr("Add Note"));
  spec.width = size.width;
  spec.height = size.height;
  spec.center = true;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.focused = true;
  return spec;
}

void show_note_window(desktop_state::Shell& shell) {
  (void)desktop_main::commands::present_window(shell, note_window_spec());
}

void add_note(desktop_state::Shell& shell, bool recording,
              const desktop_main::commands::MainWindowServices& main_window) {
  if (!recording) return desktop_main::commands::request_new_note(shell, main_window);
  // A libreta in front already takes notes and keeps the keyboard, the main window left
  // as it is; a failed focus query counts as not in front.
  namespace libreta = desktop_libreta::commands;
  if (shell.is_focused(libreta::libreta_label).value_or(false) && libreta::bring_libreta_forward(shell)) return;
  show_note_window(shell);
}

}  // namespace orvane::desktop_windows::commands
