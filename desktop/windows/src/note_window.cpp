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
  // A libreta in front already takes notes; a failed focus query counts as not in front.
  const bool libreta_in_front = shell.is_focused(desktop_libreta::commands::libreta_label).value_or(false);
  if (recording && !libreta_in_front) return show_note_window(shell);
  desktop_main::commands::request_new_note(shell, main_window);
}

}  // namespace orvane::desktop_windows::commands
