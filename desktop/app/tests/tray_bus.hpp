// The tray as a tray host sees it, over the test's own session bus: the connection of
// the program that serves the StatusNotifier item, the item's title, its menu's
// top-level entries (dbusmenu `GetLayout`) and a click on one (`Event`).
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "waits.hpp"

namespace orvane::desktop_app::testing {

inline constexpr const char* item_path = "/org/ayatana/NotificationItem/orvane_tray";
inline constexpr const char* menu_path = "/org/ayatana/NotificationItem/orvane_tray/Menu";

// A menu entry as dbusmenu shows it.
struct Shown {
  std::string label;
  bool enabled = true;
  int id = 0;
};

// An entry anywhere in the menu, with how deep it sits.
struct Nested {
  int id = 0;
  int depth = 0;
  std::string label;
  bool enabled = true;
};

// The test's own connection to the bus (GIO's shared one would outlive the bus).
class Bus {
 public:
  // Tried again for a while: on a busy machine the bus can be slow to take a client.
  explicit Bus(const std::string& address) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      GError* error = nullptr;
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (connection_ != nullptr) return;
      const bool late = std::chrono::steady_clock::now() >= deadline;
      if (late) std::fprintf(stderr, "the test could not reach the bus: %s\n", error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      if (late) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Bus() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  bool connected() const { return connection_ != nullptr; }

  // The reply of one call, null when it failed.
  GVariant* call(const std::string& dest, const char* path, const char* interface, const char* method,
                 GVariant* args, const char* type, int timeout_ms = 2000) const {
    return g_dbus_connection_call_sync(connection_, dest.c_str(), path, interface, method, args,
                                       type != nullptr ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       timeout_ms, nullptr, nullptr);
  }

  // The connection of process `pid` that serves the tray's item, if any yet.
  std::optional<std::string> tray_owner(pid_t pid) const {
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, "(as)");
    if (names == nullptr) return std::nullopt;
    std::optional<std::string> found;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    for (const gchar* name = nullptr; !found && g_variant_iter_next(iter, "&s", &name);) {
      if (name[0] != ':') continue;
      GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
      if (owner == nullptr) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner, "(u)", &owner_pid);
      g_variant_unref(owner);
      if (static_cast<pid_t>(owner_pid) == pid && label_of(name)) found = name;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
  }

  // The item's title (the indicator's label).
  std::optional<std::string> label_of(const std::string& owner) const {
    GVariant* reply = call(owner, item_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "XAyatanaLabel"), "(v)", 500);
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string label = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return label;
  }

  // The menu's top-level entries, in order.
  std::vector<Shown> menu_of(const std::string& owner) const {
    std::vector<Shown> shown;
    GVariant* reply = call(owner, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return shown;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(child, 1);
      Shown entry;
      g_variant_get_child(child, 0, "i", &entry.id);
      const gchar* label = nullptr;
      if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
      shown.push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return shown;
  }

  // Every entry of the menu, submenus included, in order, with its depth (1 for a
  // top-level entry).
  std::vector<Nested> entries_of(const std::string& owner) const {
    std::vector<Nested> entries;
    GVariant* reply = call(owner, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return entries;
    GVariant* root = g_variant_get_child_value(reply, 1);
    walk(root, 0, entries);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  // What a tray host sends when the user picks the entry `id`.
  void click(const std::string& owner, int id) const {
    GVariant* reply = call(owner, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  static void walk(GVariant* node, int depth, std::vector<Nested>& entries) {
    Nested entry;
    entry.depth = depth;
    g_variant_get_child(node, 0, "i", &entry.id);
    GVariant* props = g_variant_get_child_value(node, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
    g_variant_unref(props);
    if (depth > 0) entries.push_back(entry);
    GVariant* children = g_variant_get_child_value(node, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      walk(child, depth + 1, entries);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
  }

  GDBusConnection* connection_ = nullptr;
};

inline std::optional<Shown> entry_labelled(const std::vector<Shown>& menu, const std::string& prefix) {
  for (const auto& e : menu)
    if (e.label.starts_with(prefix)) return e;
  return std::nullopt;
}

// Clicks the entry whose label starts with `prefix`, when the menu shows it enabled.
inline void click_labelled(Bus& bus, const std::string& owner, const std::string& prefix) {
  if (const auto entry = entry_labelled(bus.menu_of(owner), prefix); entry && entry->enabled) bus.click(owner, entry->id);
}

// Stops the recording from the tray: Stop Recording is clicked until the tray shows it
// disabled, clicked again only while it is still enabled after a patience that grows.
// The note is the processing's to write, not the caller's to wait for.
inline void stop_from_tray(Bus& bus, const std::string& owner) {
  const auto idle = [&] {
    const auto entry = entry_labelled(bus.menu_of(owner), "Stop Recording");
    return entry && !entry->enabled;
  };
  act_until(
      [&] {
        if (const auto entry = entry_labelled(bus.menu_of(owner), "Stop Recording"); entry && entry->enabled)
          bus.click(owner, entry->id);
      },
      idle);
}


}  // namespace orvane::desktop_app::testing
