// Test support: a desktop notification service (org.freedesktop.Notifications) on the
// test's session bus, on a thread of its own, recording the title and body of every
// notice it is sent; with `silent` it never answers. Its consumer links GIO.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::test_support {

class NotificationService {
 public:
  using Notice = std::pair<std::string, std::string>;  // title, body as sent (markup escaped)

  // Returns once the service owns its name on the bus (DBUS_SESSION_BUS_ADDRESS), or
  // after a wait a loaded machine meets.
  explicit NotificationService(bool silent = false) : silent_(silent) {
    thread_ = std::thread([this] { run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!owned_.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop is ended from inside, by a source of its own context: a quit sent before
  // the loop ran would be lost.
  ~NotificationService() {
    while (!started_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  bool owned() const { return owned_.load(); }
  std::vector<Notice> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  static constexpr const char* introspection = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

  void run() {
    GMainContext* context = context_ = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    started_.store(true);
    // A connection of its own: the process's shared one would stay on this test's bus
    // after it is gone, and a later test in the process would meet it.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        address == nullptr ? nullptr
                           : g_dbus_connection_new_for_address_sync(
                                 address,
                                 static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                 nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    if (bus != nullptr) {
      static const GDBusInterfaceVTable vtable = {&NotificationService::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        g_variant_unref(reply);
        owned_.store(true);
      }
    }
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    {
      std::lock_guard lock(self->mutex_);
      self->received_.emplace_back(summary, body);
    }
    if (self->silent_) {
      g_object_ref(invocation);  // never answered
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  bool silent_;
  std::atomic<bool> started_{false};
  std::atomic<bool> owned_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Notice> received_;
};

}  // namespace orvane::test_support
