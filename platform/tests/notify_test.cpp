// Desktop notices on a private session bus with a fake notification service; no bus,
// and a service that never answers.
#include "orvane/platform/notify.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "orvane/test_support/dbus_session.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* introspection = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

// org.freedesktop.Notifications on its own thread; records what it was sent, or never
// answers when `silent`.
class FakeNotifications {
 public:
  explicit FakeNotifications(bool silent) : silent_(silent) {
    thread_ = std::thread([this] { run(); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!owned_.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }
  ~FakeNotifications() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A connection of its own: the process's shared one would stay on this test's bus
    // after it is gone, and a later test in the process (the keyring's) would meet it.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotifications::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    owned_.store(true);
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotifications*>(data);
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
  std::atomic<bool> owned_{false};
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> received_;
};

TEST(Notify, ANoticeReachesTheServiceWithItsBodyEscaped) {
  test_support::DbusSession bus;
  FakeNotifications service(false);
  ASSERT_TRUE(send_notification("Pellum", "Mic <b> & \"you\"", 2000ms));
  EXPECT_EQ(service.received(),
            (std::vector<std::pair<std::string, std::string>>{{"Pellum", "Mic &lt;b&gt; &amp; &quot;you&quot;"}}));
}

TEST(Notify, AServiceThatNeverAnswersCostsTheTimeoutOnly) {
  test_support::DbusSession bus;
  FakeNotifications service(true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_notification("Pellum", "hello", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(Notify, NoBusIsAnError) {
  test_support::TempDir dir;
  test_support::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string());
  EXPECT_FALSE(send_notification("Pellum", "hello", 300ms));
}

}  // namespace
}  // namespace orvane::platform
