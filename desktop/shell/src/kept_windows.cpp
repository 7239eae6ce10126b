// The windows' remembered states: restored as a window is built, followed, written back.
#include "kept_windows.hpp"

#include <algorithm>

#include "orvane/base/diag.hpp"
#include "geometry.hpp"

namespace orvane::desktop_shell {

namespace ws = window_state;

namespace {

auto log() { return base::diag::logger("orvane_desktop::shell"); }

int scale_at(int x, int y) {
  const auto monitor = geometry::monitor_at(x, y);
  return monitor && monitor->scale >= 1 ? static_cast<int>(monitor->scale) : 1;
}

// The window's state now; its place and size stay `last`'s while it is maximized, full
// screen or not shown, so the place it comes back to is the one it had.
ws::WindowState read_state(GtkWindow* window, ws::WindowState last) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  ws::WindowState now = last;
  now.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  now.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  now.visible = gtk_widget_get_visible(widget);
  now.decorated = gtk_window_get_decorated(window);
  if (now.maximized || now.fullscreen || (flags & GDK_WINDOW_STATE_ICONIFIED) != 0 || !gtk_widget_get_mapped(widget))
    return now;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  const int s = std::max(1, gtk_widget_get_scale_factor(widget));
  now.x = x * s;
  now.y = y * s;
  now.width = static_cast<std::uint32_t>(std::max(0, width * s));
  now.height = static_cast<std::uint32_t>(std::max(0, height * s));
  return now;
}

}  // namespace

struct KeptWindows::Followed {
  KeptWindows* kept;
  std::string label;
};

KeptWindows::KeptWindows(std::filesystem::path file) : file_(std::move(file)), states_(ws::load(file_)) {}

KeptWindows::~KeptWindows() {
  if (timer_ != 0) g_source_remove(timer_);
}

void KeptWindows::restore(GtkWindow* window, std::string_view label, bool resizable) const {
  if (!ws::restores_saved_state(label)) return;
  const auto found = states_.find(ws::state_key(label));
  if (found == states_.end()) return;
  const ws::WindowState& s = found->second;
  const bool placed = geometry::monitor_at(s.x, s.y).has_value();
  const int scale = scale_at(s.x, s.y);
  if (resizable && s.width > 0 && s.height > 0) {
    const auto side = [scale](std::uint32_t physical) {
      return std::clamp(static_cast<int>(physical) / scale, 1, desktop_state::largest_window_side);
    };
    gtk_window_set_default_size(window, side(s.width), side(s.height));
  }
  if (placed) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    geometry::move_physical(GTK_WIDGET(window), s.x, s.y);
  }
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
}

void KeptWindows::follow(GtkWindow* window, std::string_view label) {
  const auto on_change = +[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
    auto* followed = static_cast<Followed*>(data);
    followed->kept->changed(GTK_WINDOW(widget), followed->label);
    return FALSE;
  };
  const auto on_shown = +[](GtkWidget* widget, gpointer data) {
    auto* followed = static_cast<Followed*>(data);
    followed->kept->changed(GTK_WINDOW(widget), followed->label);
  };
  const auto forget = +[](gpointer data, GClosure*) { delete static_cast<Followed*>(data); };
  const auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(window, signal, callback, new Followed{this, std::string(label)}, forget, GConnectFlags{});
  };
  connect("configure-event", G_CALLBACK(on_change));
  connect("window-state-event", G_CALLBACK(on_change));
  connect("map", G_CALLBACK(on_shown));
  connect("unmap", G_CALLBACK(on_shown));
}

void KeptWindows::changed(GtkWindow* window, const std::string& label) {
  if (finished_) return;
  const std::string key = ws::state_key(label);
  const auto found = states_.find(key);
  const ws::WindowState now = read_state(window, found != states_.end() ? found->second : ws::WindowState{});
  if (found != states_.end() && found->second == now) return;
  states_[key] = now;
  dirty_ = true;
  // Each change puts the write off again, until the window has stood still a moment.
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = g_timeout_add(
      static_cast<guint>(kept_window_settle.count()),
      +[](gpointer data) -> gboolean {
        auto* kept = static_cast<KeptWindows*>(data);
        kept->timer_ = 0;
        kept->save();
        return G_SOURCE_REMOVE;
      },
      this);
}

void KeptWindows::save() {
  if (!dirty_) return;
  dirty_ = false;
  if (auto saved = ws::save(file_, states_); !saved)
    log()->warn("the windows' places could not be kept in {}: {}", file_.string(), saved.error().text());
}

void KeptWindows::finish() {
  if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
  save();
  finished_ = true;
}

}  // namespace orvane::desktop_shell
