// The lid reader on fixture state files; without them, a fake logind on a private bus
// standing in for the system bus, and no bus at all.
#include "orvane/platform/lid.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::platform {
namespace lid_test {

using namespace std::chrono_literals;

constexpr const char* logind_introspection = R"(<node><interface name="org.freedesktop.login1.Manager">
<property name="LidClosed" type="b" access="read"/></interface></node>)";

// org.freedesktop.login1 on the bus at `address`, answering LidClosed with `closed`.
class FakeLogind {
 public:
  FakeLogind(std::string address, bool closed) : address_(std::move(address)), closed_(closed) {
    thread_ = std::thread([this] { run(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ready_.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }
  ~FakeLogind() {
    while (loop_.load() == nullptr && !failed_.load()) std::this_thread::sleep_for(1ms);
    if (GMainLoop* loop = loop_.load()) g_main_loop_quit(loop);
    thread_.join();
  }
  bool ready() const { return ready_.load(); }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
    if (bus == nullptr) {
      failed_.store(true);
    } else {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(logind_introspection, nullptr);
      static const GDBusInterfaceVTable vtable = {nullptr, &FakeLogind::on_get, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      ready_.store(reply != nullptr);
      loop_.store(loop);
      g_main_loop_run(loop);
      g_dbus_node_info_unref(node);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer data) {
    return g_variant_new_boolean(static_cast<FakeLogind*>(data)->closed_);
  }

  std::string address_;
  bool closed_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  std::atomic<GMainLoop*> loop_{nullptr};
  std::thread thread_;
};

struct Lid {
  const char* folder;
  const char* state;  // the state file's text; null for a folder without one
};

struct Case {
  std::vector<Lid> lids;
  bool closed;
};

TEST(LaptopLid, StateFiles) {
  const Case cases[] = {
      {{{"LID0", "state:      closed\n"}}, true},
      {{{"LID0", "state:      open\n"}}, false},
      {{{"LID", "state: closed"}}, true},
      // Any closed lid among several; an unreadable or strange one does not count.
      {{{"LID0", "state:      open\n"}, {"LID1", "state:      closed\n"}}, true},
      {{{"LID0", nullptr}, {"LID1", "state:      closed\n"}}, true},
      {{{"LID0", "state:      closedish\n"}}, false},
      {{{"LID0", "closed\n"}}, false},
      {{{"LID0", ""}}, false},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    for (const Lid& lid : c.lids) {
      std::filesystem::create_directory(dir.path() / lid.folder);
      if (lid.state != nullptr) std::ofstream(dir.path() / lid.folder / "state") << lid.state;
    }
    EXPECT_EQ(laptop_lid_closed({.acpi_lid_dir = dir.path(), .ask_logind = false}), c.closed)
        << c.lids.front().folder << " " << (c.lids.front().state ? c.lids.front().state : "(none)");
  }
}

TEST(LaptopLid, LogindAnswersWithoutStateFiles) {
  test_support::DbusSession bus;
  test_support::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  test_support::TempDir dir;
  // A loaded machine can take longer than the reader's own half second to answer.
  constexpr std::chrono::milliseconds patient{20'000};
  for (const bool closed : {true, false}) {
    FakeLogind logind(bus.address(), closed);
    ASSERT_TRUE(logind.ready());
    EXPECT_EQ(laptop_lid_closed({.acpi_lid_dir = dir.path() / "missing", .logind_timeout = patient}), closed);
    // A state file that answers wins over logind.
    std::filesystem::create_directories(dir.path() / "acpi" / "LID0");
    std::ofstream(dir.path() / "acpi" / "LID0" / "state") << (closed ? "state: open\n" : "state: closed\n");
    EXPECT_EQ(laptop_lid_closed({.acpi_lid_dir = dir.path() / "acpi", .logind_timeout = patient}), !closed);
    // Lid folders without a state file ask logind too.
    EXPECT_EQ(laptop_lid_closed({.acpi_lid_dir = dir.path(), .logind_timeout = patient}), closed);
    std::filesystem::remove_all(dir.path() / "acpi");
  }
}

TEST(LaptopLid, NothingToAskReadsAsOpen) {
  test_support::TempDir dir;
  EXPECT_FALSE(laptop_lid_closed({.acpi_lid_dir = dir.path() / "missing", .ask_logind = false}));
  // A state file that is a link is not followed.
  std::filesystem::create_directory(dir.path() / "LID0");
  std::ofstream(dir.path() / "closed") << "state: closed\n";
  std::filesystem::create_symlink(dir.path() / "closed", dir.path() / "LID0" / "state");
  EXPECT_FALSE(laptop_lid_closed({.acpi_lid_dir = dir.path(), .ask_logind = false}));
  // No system bus answers: open, within the call's own limit.
  test_support::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  EXPECT_FALSE(laptop_lid_closed({.acpi_lid_dir = dir.path() / "missing"}));
}

}  // namespace lid_test
}  // namespace orvane::platform
