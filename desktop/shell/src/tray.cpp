// The Linux tray (tray.hpp) and the shell's tray operations over it.
#include "tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "on_main.hpp"
#include "orvane/platform/desktop_session.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

using desktop_state::DesktopError;
using desktop_state::ShellResult;
using desktop_state::TrayImage;
using desktop_state::TrayMenuEntry;

namespace {

namespace fs = std::filesystem;

AppIndicator* as_indicator(void* p) { return static_cast<AppIndicator*>(p); }

// Template images have no system tint here: the silhouette takes the colour the
// tray's own icons use on the desktop's theme.
void tint_template(std::vector<unsigned char>& rgba, bool light) {
  const unsigned char r = light ? 255 : 37, g = light ? 250 : 42, b = light ? 241 : 44;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
  }
}

// Menu entries are one line: a two-line title (a meeting and its time) is joined by " · ".
std::string one_line(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      out += " · ";
    else
      out += c;
  }
  return out;
}

// A private folder for the icons: XDG_RUNTIME_DIR (GLib's fallback when unset).
std::expected<fs::path, DesktopError> make_icon_folder() {
  std::string pattern = (fs::path(g_get_user_runtime_dir()) / "pellum-tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return desktop_state::desktop_error(fmt::format("the tray's icon folder could not be made in {}: {}",
                                                    g_get_user_runtime_dir(), std::system_category().message(errno)));
  return fs::path(pattern);  // mkdtemp makes it 0700
}

void log_missing_host_once() {
  static std::atomic<bool> said{false};
  if (status_notifier_host_present() || said.exchange(true)) return;
  std::fputs(
      "[tray] no StatusNotifier host on this desktop (org.kde.StatusNotifierWatcher has no owner): the tray shows "
      "only where an older system tray stands in; the main window's menu bar has the same entries\n",
      stderr);
}

// Without a StatusNotifier host the indicator falls back to an XEmbed status icon, which
// only an older system tray holds: with none, the icon is a 16 by 16 window of its own
// that nothing embeds, and a window manager may leave it framed on the desktop. So it
// falls back only where such a tray runs.
using Fallback = GtkStatusIcon* (*)(AppIndicator*);
Fallback toolkit_fallback = nullptr;

GtkStatusIcon* fallback_into_a_system_tray(AppIndicator* indicator) {
  if (platform::desktop_context::describe_desktop().system_tray && toolkit_fallback != nullptr)
    return toolkit_fallback(indicator);
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    std::fputs("[tray] no older system tray either: nothing stands in for the tray's icon\n", stderr);
  return nullptr;
}

void fall_back_only_into_a_system_tray() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The class stays referenced for the life of the process, as the indicator's own does.
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    toolkit_fallback = klass->fallback;
    klass->fallback = fallback_into_a_system_tray;
  });
}

}  // namespace

struct TrayIndicator::Pick {
  TrayIndicator* tray;
  std::string id;
};

bool status_notifier_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

TrayIndicator::TrayIndicator(std::string id, fs::path icons, std::function<void(std::string_view)> on_pick)
    : id_(std::move(id)), icons_(std::move(icons)), on_pick_(std::move(on_pick)) {}

std::expected<std::shared_ptr<TrayIndicator>, DesktopError> TrayIndicator::create(
    const desktop_state::TraySpec& spec, bool light_template) {
  auto folder = make_icon_folder();
  if (!folder) return std::unexpected(folder.error());
  std::shared_ptr<TrayIndicator> tray(new TrayIndicator(spec.id, *folder, spec.on_menu_event));
  tray->secondary_ = spec.secondary_entry;
  auto icon = tray->write_icon(spec.icon, spec.template_image, light_template);
  if (!icon) return std::unexpected(icon.error());
  fall_back_only_into_a_system_tray();
  AppIndicator* indicator = app_indicator_new_with_path(spec.id.c_str(), icon->c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                        tray->icons_.c_str());
  if (indicator == nullptr) return desktop_state::desktop_error("the tray indicator could not be made");
  tray->indicator_ = indicator;
  app_indicator_set_title(indicator, "Pellum");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  (void)tray->set_menu(spec.menu);
  log_missing_host_once();
  return tray;
}

TrayIndicator::~TrayIndicator() {
  if (indicator_ != nullptr) g_object_unref(as_indicator(indicator_));
  if (menu_ != nullptr) g_object_unref(menu_);
  if (no_secondary_ != nullptr) g_object_unref(no_secondary_);
  std::error_code ec;
  fs::remove_all(icons_, ec);
}

// Each image gets a new name: hosts cache icons by name. The two newest are kept, as a
// host may still be reading the one before.
std::expected<std::string, DesktopError> TrayIndicator::write_icon(const TrayImage& icon,
                                                                                  bool template_image,
                                                                                  bool light_template) {
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return desktop_state::desktop_error("the tray icon has no pixels");
  std::vector<unsigned char> pixels = icon.rgba;
  if (template_image) tint_template(pixels, light_template);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  const std::string name = fmt::format("pellum-tray-{}", ++serial_);
  const fs::path file = icons_ / (name + ".png");
  const fs::path partial = icons_ / (name + ".part");
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string why = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    return desktop_state::desktop_error(fmt::format("the tray icon could not be written: {}", why));
  }
  std::error_code ec;
  fs::rename(partial, file, ec);
  if (ec) return desktop_state::desktop_error(fmt::format("the tray icon could not be written: {}", ec.message()));
  written_.push_back(file);
  while (written_.size() > 2) {
    fs::remove(written_.front(), ec);
    written_.erase(written_.begin());
  }
  return name;
}

ShellResult TrayIndicator::set_icon(const TrayImage& icon, bool template_image,
                                                   bool light_template) {
  auto name = write_icon(icon, template_image, light_template);
  if (!name) return std::unexpected(name.error());
  app_indicator_set_icon_full(as_indicator(indicator_), name->c_str(), "Pellum");
  return {};
}

ShellResult TrayIndicator::set_title(std::string_view title) {
  const std::string text(title);
  app_indicator_set_label(as_indicator(indicator_), text.c_str(), text.c_str());
  return {};
}

void* TrayIndicator::build_menu(const std::vector<TrayMenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(one_line(entry.text).c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    if (!entry.submenu.empty()) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), GTK_WIDGET(build_menu(entry.submenu)));
    } else {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* pick = static_cast<Pick*>(data);
            if (pick->tray->on_pick_) pick->tray->on_pick_(pick->id);
          }),
          new Pick{this, entry.id}, +[](gpointer data, GClosure*) { delete static_cast<Pick*>(data); },
          GConnectFlags{});
    }
    items_[entry.id] = item;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

ShellResult TrayIndicator::set_menu(const std::vector<TrayMenuEntry>& menu) {
  items_.clear();
  GtkWidget* built = GTK_WIDGET(build_menu(menu));
  g_object_ref_sink(built);
  // The indicator library complains when the menu changes under a target that is an item
  // of the old menu: the middle click is aimed at an item of no menu meanwhile, and
  // stays there while the new menu has no entry for it, so the click does nothing.
  if (no_secondary_ == nullptr) no_secondary_ = g_object_ref_sink(gtk_menu_item_new());
  app_indicator_set_secondary_activate_target(as_indicator(indicator_), GTK_WIDGET(no_secondary_));
  app_indicator_set_menu(as_indicator(indicator_), GTK_MENU(built));
  // A middle click stands in for the left click Linux trays keep for the menu.
  if (const auto secondary = items_.find(secondary_); secondary != items_.end())
    app_indicator_set_secondary_activate_target(as_indicator(indicator_), GTK_WIDGET(secondary->second));
  if (menu_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  menu_ = built;
  return {};
}

ShellResult TrayIndicator::set_entry(std::string_view entry, std::string_view text, bool enabled) {
  const auto at = items_.find(entry);
  if (at == items_.end()) return desktop_state::desktop_error(fmt::format("the tray has no entry {}", entry));
  const std::string label = one_line(text);
  gtk_menu_item_set_label(GTK_MENU_ITEM(at->second), label.c_str());
  gtk_widget_set_sensitive(GTK_WIDGET(at->second), enabled);
  return {};
}

// ---- The shell's tray operations ----

namespace {
ShellResult no_tray(std::string_view id) {
  return desktop_state::desktop_error(fmt::format("no tray {}", id));
}
}  // namespace

ShellResult WindowShell::create_tray(const desktop_state::TraySpec& spec) {
  return on_main([this, spec]() -> ShellResult {
    if (tray_) return desktop_state::desktop_error(fmt::format("a tray {} exists", tray_->id()));
    auto made = TrayIndicator::create(spec, theme() == "dark");
    if (!made) return std::unexpected(made.error());
    tray_ = std::move(*made);
    return {};
  });
}

bool WindowShell::has_tray(std::string_view id) const {
  return on_main([this, id = std::string(id)] { return tray_ && tray_->id() == id; });
}

ShellResult WindowShell::set_tray_icon(std::string_view id, const TrayImage& icon,
                                                      bool template_image) {
  return on_main([this, id = std::string(id), icon, template_image]() -> ShellResult {
    if (!tray_ || tray_->id() != id) return no_tray(id);
    return tray_->set_icon(icon, template_image, theme() == "dark");
  });
}

ShellResult WindowShell::set_tray_title(std::string_view id, std::string_view title) {
  return on_main([this, id = std::string(id), title = std::string(title)]() -> ShellResult {
    if (!tray_ || tray_->id() != id) return no_tray(id);
    return tray_->set_title(title);
  });
}

ShellResult WindowShell::set_tray_menu(std::string_view id,
                                                      const std::vector<TrayMenuEntry>& menu) {
  return on_main([this, id = std::string(id), menu]() -> ShellResult {
    if (!tray_ || tray_->id() != id) return no_tray(id);
    return tray_->set_menu(menu);
  });
}

ShellResult WindowShell::set_tray_entry(std::string_view id, std::string_view entry,
                                                       std::string_view text, bool enabled) {
  return on_main([this, id = std::string(id), entry = std::string(entry), text = std::string(text),
                  enabled]() -> ShellResult {
    if (!tray_ || tray_->id() != id) return no_tray(id);
    return tray_->set_entry(entry, text, enabled);
  });
}

}  // namespace orvane::desktop_shell
