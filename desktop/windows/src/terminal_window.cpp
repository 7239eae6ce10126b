// The terminal window and the gate its session's output waits behind.
#include "orvane/desktop_windows/terminal_window.hpp"

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_main/present_window.hpp"

namespace orvane::desktop_windows::commands {

desktop_state::WindowSpec terminal_window_spec() {
  desktop_state::WindowSpec spec;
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

bool show_terminal_window(desktop_state::Shell& shell) {
  return desktop_main::commands::present_window(shell, terminal_window_spec()).value_or(false);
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

}  // namespace orvane::desktop_windows::commands
