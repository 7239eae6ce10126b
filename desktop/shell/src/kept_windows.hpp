// The windows' remembered states as the shell keeps them: read once from the window-state
// file, given back to a window as it is built (its place and size, maximized or full
// screen), followed through the window's own changes, and written back once the changes
// have settled and again as the shell closes. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/desktop_shell/window_state.hpp"

namespace orvane::desktop_shell {

class KeptWindows {
 public:
  explicit KeptWindows(std::filesystem::path file);
  ~KeptWindows();
  KeptWindows(const KeptWindows&) = delete;
  KeptWindows& operator=(const KeptWindows&) = delete;

  // Before `window` is first shown: its saved place (kept only while it lies on a
  // connected monitor), its size when it may be resized, and maximized or full screen.
  void restore(GtkWindow* window, std::string_view label, bool resizable) const;
  // Follows `window`'s state until it is destroyed.
  void follow(GtkWindow* window, std::string_view label);
  // Writes what changed now, and follows no window after it: the windows that go as the
  // shell closes leave their states as they were before.
  void finish();

 private:
  struct Followed;
  void changed(GtkWindow* window, const std::string& label);
  void save();

  std::filesystem::path file_;
  window_state::WindowStates states_;
  bool dirty_ = false;
  bool finished_ = false;
  guint timer_ = 0;
};

// How long the states wait after a change before they are written: a window dragged
// across the screen is written once, where it was left.
inline constexpr std::chrono::milliseconds kept_window_settle{500};

}  // namespace orvane::desktop_shell
