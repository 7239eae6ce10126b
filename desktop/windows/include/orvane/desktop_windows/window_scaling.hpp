// The small floating windows (note, palette, Coach HUD, meeting reminder, dictation
// overlay) follow the pages' text size: each is resized in proportion to the zoom and
// moved back inside its screen's usable area when growing would take it past an edge.
// The arithmetic is plain; the window work goes through the shell.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_windows::commands {

// A size in logical points.
struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// The designed size of a floating window; none for any other label ("main").
std::optional<LogicalSize> designed_size(std::string_view label);

// `designed` at `zoom`, where 16 is the designed size: each side times zoom / 16,
// rounded to the nearest point, halves away from zero.
LogicalSize scaled_size(LogicalSize designed, double zoom);

// Where a window at `position` (physical pixels) and of `size` (logical) stands once
// kept inside `area` (a monitor's work area in physical pixels, with its scale), in
// logical points; none when it needs no move (at most half a point on both axes). A
// window larger than the area goes to the area's origin.
struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};
std::optional<LogicalPoint> kept_inside(desktop_state::PhysicalPosition position, LogicalSize size,
                                        const desktop_state::MonitorArea& area);

// `cmd_scale_window`: resizes the window `label` to its designed size at `zoom` and
// keeps it on its screen. Fails only when the shell refuses the resize, with the
// shell's text; a window that is not open, a label without a designed size, no
// monitor, no position and a refused move end quietly.
desktop_state::ShellResult scale_window(desktop_state::Shell& shell, std::string_view label, double zoom);

}  // namespace orvane::desktop_windows::commands
