// The console's own window.
#include "orvane/desktop/console_window.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "orvane/base/i18n.hpp"

namespace orvane::desktop::commands {

namespace {
void say(std::string_view step, const DesktopError& error) {
  std::fputs(fmt::format("[console] {} failed: {}\n", step, error.text()).c_str(), stderr);
}
}  // namespace

WindowSpec console_window_spec() {
  WindowSpec spec;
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

void show_console_window(Shell& shell) {
  shell.show_application();
  if (!shell.has_window(console_label)) {
    if (auto built = shell.create_window(console_window_spec()); !built) return say("build", built.error());
  } else if (auto minimized = shell.is_minimized(console_label); minimized && *minimized) {
    if (auto restored = shell.unminimize_window(console_label); !restored) say("unminimize", restored.error());
  }
  if (auto shown = shell.show_window(console_label); !shown) say("show", shown.error());
  if (auto focused = shell.focus_window(console_label); !focused) say("focus", focused.error());
}

}  // namespace orvane::desktop::commands
