// The accessibility bus's connection and its bounded calls (atspi_bus.hpp).
#include "atspi_bus.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvane::platform::atspi {

namespace {

// Whether the session bus's accessibility bus is there and enabled, and its address.
std::optional<std::string> enabled_bus_address() {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (session == nullptr || *session == '\0') return std::nullopt;
  const Bus bus = connect(session);
  if (!bus) return std::nullopt;
  const Variant enabled = property(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", 250);
  if (!enabled || !g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(enabled.get()))
    return std::nullopt;
  const Variant reply =
      call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", 1000);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return std::string(address);
}

}  // namespace

Bus connect(const char* address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Bus(bus);
}

Variant call(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
             GVariant* arguments, const char* reply_type, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, iface, method, arguments,
                                                reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Variant(reply);
}

Variant property(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* key,
                 int timeout_ms) {
  Variant reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, key),
                       "(v)", timeout_ms);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

std::optional<std::uint32_t> owner_pid(GDBusConnection* bus, const char* name, int timeout_ms) {
  const Variant owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)", timeout_ms);
  if (!owner) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(owner.get(), "(u)", &pid);
  return pid;
}

std::vector<Object> children(GDBusConnection* bus, const char* name, const char* path, std::size_t limit,
                             int timeout_ms) {
  std::vector<Object> out;
  const Variant reply = call(bus, name, path, accessible_iface, "GetChildren", nullptr, "(a(so))", timeout_ms);
  if (!reply) return out;
  GVariant* list = g_variant_get_child_value(reply.get(), 0);
  const std::size_t count = std::min(g_variant_n_children(list), limit);
  for (std::size_t i = 0; i < count; ++i) {
    const gchar* child_name = nullptr;
    const gchar* child_path = nullptr;
    g_variant_get_child(list, i, "(&s&o)", &child_name, &child_path);
    // A child on the null path is a placeholder for nothing.
    if (std::strcmp(child_path, null_path) != 0) out.push_back(Object{child_name, child_path});
  }
  g_variant_unref(list);
  return out;
}

std::optional<std::uint64_t> states(GDBusConnection* bus, const char* name, const char* path, int timeout_ms) {
  const Variant reply = call(bus, name, path, accessible_iface, "GetState", nullptr, "(au)", timeout_ms);
  if (!reply) return std::nullopt;
  GVariant* words = g_variant_get_child_value(reply.get(), 0);
  std::uint64_t bits = 0;
  const std::size_t count = std::min<std::size_t>(g_variant_n_children(words), 2);
  for (std::size_t i = 0; i < count; ++i) {
    guint32 word = 0;
    g_variant_get_child(words, i, "u", &word);
    bits |= static_cast<std::uint64_t>(word) << (32 * i);
  }
  g_variant_unref(words);
  return bits;
}

GDBusConnection* A11yBus::get() {
  const std::optional<std::string> address = enabled_bus_address();
  if (!address) {
    bus_.reset();
    return nullptr;
  }
  if (bus_ && (*address != address_ || g_dbus_connection_is_closed(bus_.get()))) bus_.reset();
  if (!bus_) {
    bus_ = connect(address->c_str());
    address_ = *address;
  }
  return bus_.get();
}

A11yBus& a11y() {
  static A11yBus bus;
  return bus;
}

}  // namespace orvane::platform::atspi
