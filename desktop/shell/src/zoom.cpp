// The window operations the floating windows' scaling and the window commands need: the
// content size, the frame's place, a move, the work area of the window's monitor, and
// whether the window is shown or full screen.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "geometry.hpp"
#include "on_main.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::DesktopError;
using desktop_state::PhysicalPosition;
using desktop_state::PhysicalSize;
using desktop_state::ShellResult;

namespace {

std::unexpected<DesktopError> unknown_window(std::string_view label) {
  return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
}

}  // namespace

ShellResult WindowShell::set_inner_size(std::string_view label, int width, int height) {
  if (width < 1 || height < 1 || width > desktop_state::largest_window_side ||
      height > desktop_state::largest_window_side)
    return desktop_state::desktop_error(fmt::format("{} x {} is not a window size", width, height));
  return with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    GtkWindow* window = GTK_WINDOW(raw);
    // A window the user cannot resize keeps its default size as its size; the resize
    // is for one already shown. The toolkit also holds such a window to the size it last
    // asked from, and asks again, from the size the window has, at each answer of the
    // window manager: a move's answer that comes before the resize's carries the old
    // size, which would stay the window's. Its own size request keeps every ask at this.
    if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    gtk_window_set_default_size(window, width, height);
    gtk_window_resize(window, width, height);
    return {};
  });
}

std::expected<PhysicalPosition, DesktopError> WindowShell::outer_position(
    std::string_view label) const {
  PhysicalPosition position;
  auto asked = with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(raw), &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(raw));
    position = {x * scale, y * scale};
    return {};
  });
  if (!asked) return std::unexpected(asked.error());
  return position;
}

ShellResult WindowShell::set_position(std::string_view label, int x, int y) {
  return with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    gtk_window_move(GTK_WINDOW(raw), x, y);
    return {};
  });
}

std::optional<desktop_state::MonitorArea> WindowShell::work_area_of(std::string_view label) const {
  std::optional<desktop_state::MonitorArea> area;
  (void)with_toplevel(label, [&](void* raw) -> ShellResult {
    GdkMonitor* monitor = geometry::monitor_of_window(static_cast<GtkWidget*>(raw));
    if (monitor == nullptr) return {};
    area = geometry::physical(monitor, /*work_area=*/true);
    return {};
  });
  return area;
}

std::expected<bool, DesktopError> WindowShell::is_visible(std::string_view label) const {
  bool visible = false;
  auto asked = with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    visible = gtk_widget_get_visible(GTK_WIDGET(raw)) != FALSE;
    return {};
  });
  if (!asked) return std::unexpected(asked.error());
  return visible;
}

std::expected<bool, DesktopError> WindowShell::is_fullscreen(std::string_view label) const {
  bool full = false;
  auto asked = with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    // A window never shown has no state yet: it is not full screen.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(raw)))
      full = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return {};
  });
  if (!asked) return std::unexpected(asked.error());
  return full;
}

std::expected<PhysicalSize, DesktopError> WindowShell::inner_size(
    std::string_view label) const {
  PhysicalSize size;
  auto asked = with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(raw), &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(raw));
    size = {width * scale, height * scale};
    return {};
  });
  if (!asked) return std::unexpected(asked.error());
  return size;
}

std::vector<desktop_state::DisplayArea> WindowShell::displays() const {
  return on_main([] { return geometry::displays(); });
}

std::optional<PhysicalPosition> WindowShell::pointer_position() const {
  return on_main([] { return geometry::pointer_position(); });
}

std::expected<PhysicalSize, DesktopError> WindowShell::outer_size(
    std::string_view label) const {
  PhysicalSize size;
  auto asked = with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(raw));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(raw))) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      size = {frame.width * scale, frame.height * scale};
      return {};
    }
    // Never shown: no frame yet, its size is the content's.
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(raw), &width, &height);
    size = {width * scale, height * scale};
    return {};
  });
  if (!asked) return std::unexpected(asked.error());
  return size;
}

ShellResult WindowShell::set_keep_above(std::string_view label, bool above) {
  return with_toplevel(label, [&](void* raw) -> ShellResult {
    if (raw == nullptr) return unknown_window(label);
    gtk_window_set_keep_above(GTK_WINDOW(raw), above ? TRUE : FALSE);
    return {};
  });
}

}  // namespace orvane::desktop_shell
