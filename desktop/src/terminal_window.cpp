// The terminal window and the gate its session's output waits behind.
#include "orvane/desktop/terminal_window.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "orvane/base/i18n.hpp"

namespace orvane::desktop::commands {

namespace {
void say(std::string_view step, const DesktopError& error) {
  std::fputs(fmt::format("[terminal] {} failed: {}\n", step, error.text()).c_str(), stderr);
}
}  // namespace

WindowSpec terminal_window_spec() {
  WindowSpec spec;
  spec.label = std::string(terminal_label);
  spec.page = "terminal.html#assistant";
  spec.title = std::string(base::i18n::tr("Pellum Terminal"));
  spec.width = 720;
  spec.height = 460;
  spec.min_width = 420;
  spec.min_height = 260;
  spec.center = true;
  spec.focused = true;
  return spec;
}

bool show_terminal_window(Shell& shell) {
  shell.show_application();
  const bool existed = shell.has_window(terminal_label);
  if (!existed) {
    if (auto built = shell.create_window(terminal_window_spec()); !built) {
      say("build", built.error());
      return false;
    }
  } else if (auto minimized = shell.is_minimized(terminal_label); minimized && *minimized) {
    if (auto restored = shell.unminimize_window(terminal_label); !restored) say("unminimize", restored.error());
  }
  if (auto shown = shell.show_window(terminal_label); !shown) say("show", shown.error());
  if (auto focused = shell.focus_window(terminal_label); !focused) say("focus", focused.error());
  return existed;
}

void TerminalPageGate::close() {
  const std::lock_guard lock(mutex_);
  open_ = false;
}

void TerminalPageGate::open() {
  {
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool TerminalPageGate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return open_; });
}

}  // namespace orvane::desktop::commands
