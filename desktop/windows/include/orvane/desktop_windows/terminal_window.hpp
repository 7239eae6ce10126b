// The terminal window (`terminal.html`), which shows the assistant session whenever it
// is started outside the console (the tray, a sensitive meeting's stop), and the gate
// that holds the session's output until that window's page listens for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_windows::commands {

inline constexpr std::string_view terminal_label = "terminal";

// "terminal", `terminal.html#assistant` (the page takes its session from the fragment),
// 720 x 460, resizable, shown and focused.
desktop_state::WindowSpec terminal_window_spec();

// Builds the terminal window when there is none, else shows and focuses it. True when
// it was already there, so its page already listens.
bool show_terminal_window(desktop_state::Shell& shell);

// Closed while a session started for the terminal window waits for its page; opened
// by that page's first call, made once its listeners are in place. A page output
// would otherwise miss is a window still loading.
class TerminalPageGate {
 public:
  void close();
  void open();
  // Until opened or `limit` passed; true when opened.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

}  // namespace orvane::desktop_windows::commands
