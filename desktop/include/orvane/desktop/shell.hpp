// What the desktop application asks of its window shell: windows by label, events to
// the pages, work for the main thread, and the end of the event loop. The GTK shell
// implements it; tests use `desktop_test_support::FakeShell`. Any thread may call: the
// shell posts window work to the main thread and waits for it where an answer is needed.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop/desktop_error.hpp"

namespace orvane::desktop {

// The exit code that asks the shell to relaunch the program once the loop has ended.
inline constexpr int restart_exit_code = 2147483647;

// A window as it is built. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  // The page's key in the served tree ("pellum.html").
  std::string page;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> x;
  std::optional<int> y;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  // Floating windows take no focus from the window the user works in.
  bool accept_focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  // Kept as asked; Linux has no way to hide a window from screen sharing.
  bool hidden_from_screen_share = false;
};

// A monitor's place in physical pixels and its scale factor.
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

// The Coach HUD: 572 x 279, centred near the bottom of `monitor` (the main window's,
// else the primary), at (434, 509) when none is known. It never takes the focus, floats
// above other windows, and is kept from screen sharing where the platform can.
inline WindowSpec copilot_hud_window(std::optional<MonitorArea> monitor) {
  WindowSpec spec;
  spec.label = "copilot-hud";
  spec.page = "copilot-hud.html";
  spec.title = "Coach";
  spec.width = 572;
  spec.height = 279;
  spec.x = 434;
  spec.y = 509;
  if (monitor && monitor->scale > 0) {
    const double s = monitor->scale;
    spec.x = static_cast<int>(monitor->x / s + (monitor->width / s - 572) / 2);
    spec.y = static_cast<int>(monitor->y / s + monitor->height / s - 279 - 112);
  }
  spec.decorations = false;
  spec.transparent = true;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.focused = false;
  spec.accept_focus = false;
  spec.hidden_from_screen_share = true;
  return spec;
}

// Why a window operation did nothing, in words for the log.
using ShellResult = std::expected<void, DesktopError>;

class Shell {
 public:
  virtual ~Shell() = default;

  virtual ShellResult create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Brings the application to the front (the platform's "activate").
  virtual void show_application() = 0;
  virtual ShellResult show_window(std::string_view label) = 0;
  virtual ShellResult hide_window(std::string_view label) = 0;
  virtual ShellResult focus_window(std::string_view label) = 0;
  virtual ShellResult unminimize_window(std::string_view label) = 0;
  virtual ShellResult center_window(std::string_view label) = 0;
  // Destroys the window; its page gets no further events.
  virtual ShellResult close_window(std::string_view label) = 0;
  virtual std::expected<bool, DesktopError> is_minimized(std::string_view label) const = 0;
  // Whether any part of the window lies on a connected monitor.
  virtual std::expected<bool, DesktopError> is_on_a_monitor(std::string_view label) const = 0;
  // The monitor holding most of the window, else the primary one; none when neither is
  // known (or there is no such window and no primary monitor).
  virtual std::optional<MonitorArea> monitor_of(std::string_view /*label*/) const { return std::nullopt; }
  // The desktop's appearance, "dark" or "light"; none when the shell cannot tell.
  virtual std::optional<std::string> theme() const { return std::nullopt; }
  // Whether windows can be kept out of screen sharing. Linux has no way to: the
  // setting is kept and shown, and changes nothing.
  virtual bool can_hide_from_screen_share() const { return false; }

  // Sends `event` with its JSON payload to every page, or only to the window `target`.
  // Fails for an event no window may receive or a payload that is not JSON.
  virtual ShellResult emit(std::string_view event, std::string_view payload_json,
                           std::optional<std::string_view> target = std::nullopt) = 0;

  // Runs `job` on the main thread, after what is already queued there.
  virtual void post_to_main(std::function<void()> job) = 0;

  // Ends the event loop; the program then exits with `code` (relaunching itself first
  // for `restart_exit_code`). The first request wins.
  virtual void request_exit(int code) = 0;

  // ---- The tray (indicator, its menu, title and icon) ----

  // ---- The application menu bar ----

  // ---- Window geometry, work area and zoom ----

  // Moves the window's top-left corner to (x, y), physical pixels.
  virtual ShellResult set_window_position(std::string_view label, int x, int y) = 0;
  // The monitor holding the physical point (x, y); none when no monitor does.
  virtual std::optional<MonitorArea> monitor_at(int x, int y) const = 0;
  // The primary monitor, else the first; none without monitors.
  virtual std::optional<MonitorArea> primary_monitor() const = 0;
  // The part of the primary monitor that panels and docks leave free; none when the
  // desktop does not say.
  virtual std::optional<MonitorArea> work_area() const = 0;

  // ---- Page editing and the focused element ----
};

}  // namespace orvane::desktop
