// Window places, monitors and the work area in physical pixels.
#include "geometry.hpp"

#include <algorithm>

namespace orvane::desktop_shell::geometry {

using desktop_state::MonitorArea;

namespace {

GdkMonitor* primary(GdkDisplay* display) {
  if (display == nullptr) return nullptr;
  if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return m;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

GdkMonitor* holding(GdkDisplay* display, int x, int y) {
  if (display == nullptr) return nullptr;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    const auto a = physical(m, false);
    if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return m;
  }
  return nullptr;
}

}  // namespace

MonitorArea physical(GdkMonitor* monitor, bool work_area) {
  GdkRectangle area{};
  if (work_area)
    gdk_monitor_get_workarea(monitor, &area);
  else
    gdk_monitor_get_geometry(monitor, &area);
  const int s = gdk_monitor_get_scale_factor(monitor);
  return {area.x * s, area.y * s, area.width * s, area.height * s, static_cast<double>(s)};
}

GdkMonitor* monitor_of_window(GtkWidget* window) {
  GdkDisplay* display = window != nullptr ? gtk_widget_get_display(window) : gdk_display_get_default();
  if (display == nullptr) return nullptr;
  if (window != nullptr && gtk_widget_get_window(window) != nullptr)
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window))) return m;
  return primary(display);
}

void move_physical(GtkWidget* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = holding(display, x, y);
  if (monitor == nullptr) monitor = primary(display);
  const int s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  gtk_window_move(GTK_WINDOW(window), x / s, y / s);
}

std::optional<MonitorArea> monitor_at(int x, int y) {
  GdkMonitor* m = holding(gdk_display_get_default(), x, y);
  if (m == nullptr) return std::nullopt;
  return physical(m, false);
}

std::optional<MonitorArea> primary_monitor() {
  GdkMonitor* m = primary(gdk_display_get_default());
  if (m == nullptr) return std::nullopt;
  return physical(m, false);
}

std::optional<MonitorArea> work_area() {
  GdkMonitor* m = primary(gdk_display_get_default());
  if (m == nullptr) return std::nullopt;
  return physical(m, true);
}

std::vector<desktop_state::DisplayArea> displays() {
  std::vector<desktop_state::DisplayArea> all;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return all;
  GdkMonitor* first = primary(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    all.push_back({physical(m, false), physical(m, true), m == first});
  }
  return all;
}

std::optional<desktop_state::PhysicalPosition> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK gives logical pixels: scale by the monitor under the pointer.
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int s = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
  return desktop_state::PhysicalPosition{x * s, y * s};
}

CornerPlace free_corner(const GdkRectangle& area, int width, int height, std::span<const GdkRectangle> shown,
                        int margin) {
  const int left = area.x + margin;
  const int top = area.y + margin;
  const int right = area.x + area.width - margin - width;
  const int bottom = area.y + area.height - margin - height;
  const CornerPlace corners[] = {
      {right, bottom, GDK_GRAVITY_SOUTH_EAST},
      {left, bottom, GDK_GRAVITY_SOUTH_WEST},
      {left, top, GDK_GRAVITY_NORTH_WEST},
      {right, top, GDK_GRAVITY_NORTH_EAST},
  };
  const auto met = [&](const CornerPlace& c) {
    const GdkRectangle at{c.x, c.y, width, height};
    return std::ranges::count_if(shown, [&](const GdkRectangle& r) { return gdk_rectangle_intersect(&at, &r, nullptr); });
  };
  const CornerPlace* best = &corners[0];
  auto fewest = met(*best);
  for (const CornerPlace& c : corners) {
    if (fewest == 0) break;
    if (const auto n = met(c); n < fewest) {
      best = &c;
      fewest = n;
    }
  }
  return *best;
}

}  // namespace orvane::desktop_shell::geometry
