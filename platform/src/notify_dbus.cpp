// Notices through GIO's D-Bus client.
#include <gio/gio.h>

#include "orvane/platform/notify.hpp"

namespace orvane::platform {

std::expected<void, PlatformError> send_notification(const std::string& title, const std::string& body,
                                                     std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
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
