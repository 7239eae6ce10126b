// Window places, monitors and the work area in physical pixels. GDK speaks logical
// pixels (a monitor's geometry and gtk_window_move both), so each value is scaled by
// the monitor it lies on.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <future>

#include "main_queue.hpp"
#include "orvane/storage/native_guard.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

namespace {

// Runs `f` on the main thread and waits for its answer (the shell's own hop, for the
// answers these calls give back); none when the loop has ended.
template <class F>
auto on_main_thread(F f) -> decltype(f()) {
  using R = decltype(f());
  if (storage::native_guard::on_main_thread()) return f();
  std::promise<R> promise;
  auto result = promise.get_future();
  MainQueue::instance().push([f = std::move(f), promise = std::move(promise)]() mutable { promise.set_value(f()); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return R();
  }
}

desktop::MonitorArea physical(GdkMonitor* monitor, bool work_area) {
  GdkRectangle area{};
  if (work_area)
    gdk_monitor_get_workarea(monitor, &area);
  else
    gdk_monitor_get_geometry(monitor, &area);
  const int s = gdk_monitor_get_scale_factor(monitor);
  return {area.x * s, area.y * s, area.width * s, area.height * s, static_cast<double>(s)};
}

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

desktop::ShellResult WindowShell::set_window_position(std::string_view label, int x, int y) {
  const auto moved = on_main_thread([this, label = std::string(label), x, y]() -> std::optional<std::string> {
    GtkWidget* window = toplevel(label);
    if (window == nullptr) return fmt::format("no window labelled {}", label);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = holding(display, x, y);
    if (monitor == nullptr) monitor = primary(display);
    const int s = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    gtk_window_move(GTK_WINDOW(window), x / s, y / s);
    return std::string();
  });
  if (!moved) return desktop::desktop_error("the window shell has stopped");
  if (!moved->empty()) return desktop::desktop_error(*moved);
  return {};
}

std::optional<desktop::MonitorArea> WindowShell::monitor_at(int x, int y) const {
  return on_main_thread([x, y]() -> std::optional<desktop::MonitorArea> {
    GdkMonitor* m = holding(gdk_display_get_default(), x, y);
    if (m == nullptr) return std::nullopt;
    return physical(m, false);
  });
}

std::optional<desktop::MonitorArea> WindowShell::primary_monitor() const {
  return on_main_thread([]() -> std::optional<desktop::MonitorArea> {
    GdkMonitor* m = primary(gdk_display_get_default());
    if (m == nullptr) return std::nullopt;
    return physical(m, false);
  });
}

std::optional<desktop::MonitorArea> WindowShell::work_area() const {
  return on_main_thread([]() -> std::optional<desktop::MonitorArea> {
    GdkMonitor* m = primary(gdk_display_get_default());
    if (m == nullptr) return std::nullopt;
    return physical(m, true);
  });
}

}  // namespace orvane::desktop_shell
