// The Secret Service layer against a real gnome-keyring on a private session bus: store,
// read, replace and clear; a locked keyring refuses without prompting; a bus with no
// keyring, or a service that never answers, is unavailable.
#include "orvane/platform/secret_service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/test_support/dbus_session.hpp"

namespace orvane::platform::secret_service {
namespace secret_service_test {

using test_support::DbusSession;

constexpr SecretRef item{"com.pellum.Test", "variable", "TEST_API_KEY"};
constexpr SecretRef other{"com.pellum.Test", "variable", "OTHER_API_KEY"};

TEST(SecretService, StoresReadsReplacesAndClearsOnTheKeyring) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  SecretStore& store = system_secret_store();

  auto missing = store.lookup(item, call_limit);
  ASSERT_TRUE(missing.has_value()) << missing.error().detail;
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store.store(item, "Pellum: TEST_API_KEY", "sk-first \xc3\xa9").has_value());
  ASSERT_TRUE(store.store(other, "Pellum: OTHER_API_KEY", "other").has_value());
  EXPECT_EQ(store.lookup(item, call_limit).value(), "sk-first \xc3\xa9");

  ASSERT_TRUE(store.store(item, "Pellum: TEST_API_KEY", "sk-second").has_value());
  EXPECT_EQ(store.lookup(item, call_limit).value(), "sk-second");

  ASSERT_TRUE(store.clear(item).has_value());
  EXPECT_EQ(store.lookup(item, call_limit).value(), std::nullopt);
  EXPECT_EQ(store.lookup(other, call_limit).value(), "other");  // only the named item goes
  EXPECT_TRUE(store.clear(item).has_value());       // nothing left to clear is fine
}

TEST(SecretService, ALockedKeyringRefusesWithoutPrompting) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  SecretStore& store = system_secret_store();
  ASSERT_TRUE(store.store(item, "Pellum: TEST_API_KEY", "sk-stored").has_value());
  bus.lock_keyring();

  const auto read = store.lookup(item, call_limit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fault, SecretFault::Denied);
  const auto stored = store.store(item, "Pellum: TEST_API_KEY", "sk-new");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().fault, SecretFault::Denied);
  const auto cleared = store.clear(item);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().fault, SecretFault::Denied);
}

TEST(SecretService, NoKeyringOnTheBusIsUnavailable) {
  DbusSession bus;
  SecretStore& store = system_secret_store();
  const auto read = store.lookup(item, call_limit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fault, SecretFault::Unavailable);
  const auto stored = store.store(item, "Pellum: TEST_API_KEY", "sk");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().fault, SecretFault::Unavailable);
  const auto cleared = store.clear(item);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().fault, SecretFault::Unavailable);
}

// org.freedesktop.secrets on a connection of its own, on its own thread, that takes
// every call and answers none.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!owned_.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~SilentSecretService() {
    while (loop_.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_main_loop_quit(loop_.load());
    thread_.join();
  }
  bool owned() const { return owned_.load(); }

 private:
  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        R"(<node><interface name="org.freedesktop.Secret.Service"><method name="OpenSession">)"
        R"(<arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="v" direction="out"/>)"
        R"(<arg type="o" direction="out"/></method></interface></node>)",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&SilentSecretService::on_call, nullptr, nullptr, {}};
    if (bus != nullptr) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        g_variant_unref(reply);
        owned_.store(true);
      }
    }
    loop_.store(loop);
    g_main_loop_run(loop);
    for (GDBusMethodInvocation* call : unanswered_) g_object_unref(call);
    g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<SilentSecretService*>(data)->unanswered_.push_back(g_object_ref(invocation));
  }

  std::atomic<bool> owned_{false};
  std::atomic<GMainLoop*> loop_{nullptr};
  std::vector<GDBusMethodInvocation*> unanswered_;  // only the service's thread touches it
  std::thread thread_;
};

TEST(SecretService, AKeyringThatNeverAnswersIsUnavailableWithinTheLimit) {
  DbusSession bus;
  SilentSecretService silent(bus.address());
  ASSERT_TRUE(silent.owned());
  const auto started = std::chrono::steady_clock::now();
  const auto read = system_secret_store().lookup(item, std::chrono::milliseconds(300));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fault, SecretFault::Unavailable);
  // Generous against a busy machine; without the limit the call would wait 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(SecretService, NoSessionBusIsUnavailable) {
  // The test home's bus address names a socket nothing listens on.
  const auto read = system_secret_store().lookup(item, call_limit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fault, SecretFault::Unavailable);
}

}  // namespace secret_service_test
}  // namespace orvane::platform::secret_service
