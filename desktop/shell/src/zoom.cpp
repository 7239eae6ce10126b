// The window operations the floating windows' scaling needs: the content size, the
// frame's place, a move, and the work area of the window's monitor.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "geometry.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

namespace {

std::unexpected<desktop::DesktopError> no_window(std::string_view label) {
  return desktop::desktop_error(fmt::format("no window labelled {}", label));
}

}  // namespace

desktop::ShellResult WindowShell::set_inner_size(std::string_view label, int width, int height) {
  if (width < 1 || height < 1 || width > desktop::largest_window_side || height > desktop::largest_window_side)
    return desktop::desktop_error(fmt::format("{} x {} is not a window size", width, height));
  return with_toplevel(label, [&](void* raw) -> desktop::ShellResult {
    if (raw == nullptr) return no_window(label);
    GtkWindow* window = GTK_WINDOW(raw);
    // A window the user cannot resize keeps its default size as its size; the resize
    // is for one already shown.
    gtk_window_set_default_size(window, width, height);
    gtk_window_resize(window, width, height);
    return {};
  });
}

std::expected<desktop::PhysicalPosition, desktop::DesktopError> WindowShell::outer_position(
    std::string_view label) const {
  desktop::PhysicalPosition position;
  auto asked = with_toplevel(label, [&](void* raw) -> desktop::ShellResult {
    if (raw == nullptr) return no_window(label);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(raw), &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(raw));
    position = {x * scale, y * scale};
    return {};
  });
  if (!asked) return std::unexpected(asked.error());
  return position;
}

desktop::ShellResult WindowShell::set_position(std::string_view label, int x, int y) {
  return with_toplevel(label, [&](void* raw) -> desktop::ShellResult {
    if (raw == nullptr) return no_window(label);
    gtk_window_move(GTK_WINDOW(raw), x, y);
    return {};
  });
}

std::optional<desktop::MonitorArea> WindowShell::work_area_of(std::string_view label) const {
  std::optional<desktop::MonitorArea> area;
  (void)with_toplevel(label, [&](void* raw) -> desktop::ShellResult {
    GdkMonitor* monitor = geometry::monitor_of_window(static_cast<GtkWidget*>(raw));
    if (monitor == nullptr) return {};
    area = geometry::physical(monitor, /*work_area=*/true);
    return {};
  });
  return area;
}

}  // namespace orvane::desktop_shell
