// Notices through GIO's D-Bus client.
#include <gio/gio.h>

#include "orvane/platform/notify.hpp"

namespace orvane::platform {

std::expected<void, PlatformError> send_notification(const std::string& title, const std::string& body,
                                                     std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  // A connection of its own, to the session bus the environment names now: GLib's shared
  // one lives on, closed, after its bus went away while anything still holds it.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus =
      address == nullptr ? nullptr
                         : g_dbus_connection_new_for_address_sync(
                               address,
                               static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                               nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) {
    std::string message = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    return std::unexpected(PlatformError::Failed{message});
  }
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Pellum", 0u, "", title.c_str(), escaped, nullptr, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &error);
  g_free(escaped);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string message = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return std::unexpected(PlatformError::Failed{message});
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace orvane::platform
