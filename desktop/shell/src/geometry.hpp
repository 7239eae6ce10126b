// Window places, monitors and the work area in physical pixels, on the main thread.
// GDK speaks logical pixels (a monitor's geometry and gtk_window_move both), so each
// value is scaled by the monitor it lies on.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <span>
#include <vector>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_shell::geometry {

// The monitor holding most of `window` once it is on screen (null: none asked), else the
// primary one, else the first; null without a display or monitors.
GdkMonitor* monitor_of_window(GtkWidget* window);
// A monitor's whole area, or its work area, in physical pixels with its scale.
desktop_state::MonitorArea physical(GdkMonitor* monitor, bool work_area);

// Moves `window`'s top-left corner to the physical point (x, y).
void move_physical(GtkWidget* window, int x, int y);
std::optional<desktop_state::MonitorArea> monitor_at(int x, int y);
std::optional<desktop_state::MonitorArea> primary_monitor();
std::optional<desktop_state::MonitorArea> work_area();
// Every monitor of the default display with its work area.
std::vector<desktop_state::DisplayArea> displays();
// The pointer of the default seat in physical pixels.
std::optional<desktop_state::PhysicalPosition> pointer_position();

// A corner of `area` for a window `width` x `height`, `margin` in from its edges: the
// first of bottom right, bottom left, top left and top right that meets none of `shown`,
// else the first that meets fewest. The point is the window's top-left corner, and the
// gravity the corner's, so a window manager puts its frame's corner there. One unit
// throughout (GDK's logical pixels where it places a window).
struct CornerPlace {
  int x = 0;
  int y = 0;
  GdkGravity gravity = GDK_GRAVITY_SOUTH_EAST;
  bool operator==(const CornerPlace&) const = default;
};
CornerPlace free_corner(const GdkRectangle& area, int width, int height, std::span<const GdkRectangle> shown,
                        int margin);

}  // namespace orvane::desktop_shell::geometry
