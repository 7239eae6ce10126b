// The console's own window.
#include "orvane/desktop_windows/console_window.hpp"

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_main/present_window.hpp"

namespace orvane::desktop_windows::commands {

desktop_state::WindowSpec console_window_spec() {
  desktop_state::WindowSpec spec;
  spec.label = std::string(console_label);
  spec.page = "index.html";
  spec.title = std::string(base::i18n::tr("Pellum Console"));
  spec.width = 1180;
  spec.height = 800;
  spec.min_width = 760;
  spec.min_height = 560;
  spec.center = true;
  spec.focused = true;
  return spec;
}

void show_console_window(desktop_state::Shell& shell) {
  (void)desktop_main::commands::present_window(shell, console_window_spec());
}

}  // namespace orvane::desktop_windows::commands
