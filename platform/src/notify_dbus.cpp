// Notices through GIO's D-Bus client.
#include <gio/gio.h>

#include "orvane/platform/notify.hpp"

namespace orvane::platform {

namespace {

// One call to the notification service, its answer of `answer` type; the error's message
// otherwise.
std::expected<GVariant*, PlatformError> call_service(const char* method, GVariant* arguments,
                                                     const GVariantType* answer, std::chrono::milliseconds timeout) {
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
    g_variant_unref(g_variant_ref_sink(arguments));
    return std::unexpected(PlatformError::Failed{message});
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", method,
      arguments, answer, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string message = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return std::unexpected(PlatformError::Failed{message});
  }
  return reply;
}

}  // namespace

std::expected<std::uint32_t, PlatformError> send_notification(const std::string& title, const std::string& body,
                                                              std::chrono::milliseconds timeout) {
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  auto reply = call_service(
      "Notify", g_variant_new("(susssasa{sv}i)", "Pellum", 0u, "", title.c_str(), escaped, nullptr, nullptr, -1),
      G_VARIANT_TYPE("(u)"), timeout);
  g_free(escaped);
  if (!reply) return std::unexpected(std::move(reply.error()));
  guint32 id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  return id;
}

std::expected<void, PlatformError> close_notification(std::uint32_t id, std::chrono::milliseconds timeout) {
  auto reply = call_service("CloseNotification", g_variant_new("(u)", id), nullptr, timeout);
  if (!reply) return std::unexpected(std::move(reply.error()));
  g_variant_unref(*reply);
  return {};
}

}  // namespace orvane::platform
