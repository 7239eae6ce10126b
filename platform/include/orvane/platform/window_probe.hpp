// What the user is looking at: the frontmost application and the title of its focused
// window. On Linux this is the X11 session's active window (EWMH's _NET_ACTIVE_WINDOW),
// read through xcb so that every request's error comes back to its caller; under
// Wayland, or with no display, there is no frontmost application. Callers run the
// probes inside storage's native guard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
};

// This system's probe: the X11 one, which keeps one connection per calling thread.
WindowProbe& system_window_probe();

}  // namespace orvane::platform::desktop_context
