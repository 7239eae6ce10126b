// Bringing one of the program's own windows to the person.
#include "orvane/desktop_main/present_window.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace orvane::desktop_main::commands {

namespace {
void say(std::string_view label, std::string_view step, const desktop_state::DesktopError& error) {
  std::fputs(fmt::format("[{}] {} failed: {}\n", label, step, error.text()).c_str(), stderr);
}
}  // namespace

std::optional<bool> present_window(desktop_state::Shell& shell, const desktop_state::WindowSpec& spec) {
  const std::string& label = spec.label;
  // The window alone comes forward: bringing the application (its main window) first
  // would map a closed main window and leave it the keyboard once this one closes.
  const bool existed = shell.has_window(label);
  if (!existed) {
    if (auto built = shell.create_window(spec); !built) {
      say(label, "build", built.error());
      return std::nullopt;
    }
  } else if (auto minimized = shell.is_minimized(label); minimized && *minimized) {
    if (auto restored = shell.unminimize_window(label); !restored) say(label, "unminimize", restored.error());
  }
  if (auto shown = shell.show_window(label); !shown) say(label, "show", shown.error());
  if (auto focused = shell.focus_window(label); !focused) say(label, "focus", focused.error());
  return existed;
}

}  // namespace orvane::desktop_main::commands
