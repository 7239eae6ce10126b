// What the user is looking at: the frontmost application and the title of its focused
// window, and the windows on screen front to back. On Linux this is the X11 session's
// active window (EWMH's _NET_ACTIVE_WINDOW) and the window manager's stacking list,
// read through xcb so that every request's error comes back to its caller; under
// Wayland, or with no display, there is no frontmost application and no list. Callers
// run the probes inside storage's native guard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::desktop_context {

struct FrontmostApp {
  std::optional<std::string> name;
  std::optional<std::string> bundle_id;
  std::int32_t pid = 0;
  // The active window itself: another window of the same program is another target.
  std::uint32_t window = 0;
  bool operator==(const FrontmostApp&) const = default;
};

struct FrontmostWindow {
  std::string app_name = "Unknown App";
  std::optional<std::string> bundle_id;
  std::optional<std::string> window_title;  // trimmed
  std::int32_t pid = 1;
  bool accessibility_trusted = false;
  std::uint32_t window = 0;
  bool operator==(const FrontmostWindow&) const = default;
};

// A window on screen: its application (the class of its WM_CLASS), its layer, and its
// place and size without the manager's frame, in physical pixels of the root window.
struct ScreenWindow {
  std::string owner;
  // 0 for an ordinary window (normal, dialog or untyped, not kept above); 1 for what
  // the desktop floats over them: docks, menus, tooltips, notifications, splash
  // screens, toolbars and windows kept above.
  int layer = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenWindow&) const = default;
};

// Both probes are synchronous, never fail and answer nothing when there is no
// frontmost application; they may run on any thread.
class WindowProbe {
 public:
  virtual ~WindowProbe() = default;
  virtual std::optional<FrontmostApp> frontmost_app() = 0;
  // This process's own window is read only on the main thread: off it the title is
  // absent and the application facts remain.
  virtual std::optional<FrontmostWindow> focused_window_title() = 0;
  // Asks the window manager to make `window` the active window (EWMH's
  // _NET_ACTIVE_WINDOW request). The manager may refuse, so callers look again; false
  // where no request could be sent.
  virtual bool activate(std::uint32_t /*window*/) { return false; }
  // The viewable, not minimized windows the manager lists (_NET_CLIENT_LIST_STACKING),
  // front to back; a window whose class or geometry cannot be read is left out. None
  // where there is no such list, or one past 16,384 windows (never a part of one).
  virtual std::optional<std::vector<ScreenWindow>> screen_windows() { return std::nullopt; }
};

// This system's probe: the X11 one, which keeps one connection per calling thread.
WindowProbe& system_window_probe();

}  // namespace orvane::platform::desktop_context
