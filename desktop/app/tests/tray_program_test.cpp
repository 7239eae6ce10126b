// `pellum-app-dev` under Xvfb and a session bus of its own: its tray is a StatusNotifier
// item whose menu, read over dbusmenu (`GetLayout`), follows a recording that another
// process starts and ends; a bus without a tray host is said once, and the item's
// private icon folder goes with the program.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::tray_program {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::wait_for;

constexpr const char* dev_app = PELLUM_APP_DEV_BINARY;
constexpr const char* item_path = "/org/ayatana/NotificationItem/orvane_tray";
constexpr const char* menu_path = "/org/ayatana/NotificationItem/orvane_tray/Menu";

// A menu entry as dbusmenu shows it.
struct Shown {
  std::string label;
  bool enabled = true;
  int id = 0;
};

// The test's own connection to the bus (GIO's shared one would outlive the bus).
class Bus {
 public:
  explicit Bus(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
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

  // What a tray host sends when the user picks the entry `id`.
  void click(const std::string& owner, int id) const {
    GVariant* reply = call(owner, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

std::optional<Shown> entry_labelled(const std::vector<Shown>& menu, const std::string& prefix) {
  for (const auto& e : menu)
    if (e.label.starts_with(prefix)) return e;
  return std::nullopt;
}

// Whether `display` shows a window of the popover's size (340 x 600 at scale 1).
bool shows_popover(orvane::test_support::XcbClient& x) {
  xcb_connection_t* c = x.connection();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.screen()->root), nullptr);
  if (tree == nullptr) return false;
  bool found = false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) continue;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
    found = geometry != nullptr && geometry->width == 340 && geometry->height == 600;
    std::free(geometry);
  }
  std::free(tree);
  return found;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(TrayProgram, TheIndicatorsMenuFollowsARecordingOfAnotherProcess) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession session;
  AppHome home;
  const fs::path runtime = home.runtime_dir();
  auto app = home.start(dev_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_GT(app.pid, 0);
  Bus bus(session.address());
  ASSERT_TRUE(bus.connected());

  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  // The twelve entries and the popover's (the calendar section may join them once its
  // first refresh ran), the recording ones as nothing records.
  const auto idle = bus.menu_of(*owner);
  ASSERT_GE(idle.size(), 13u);
  EXPECT_EQ(idle.front().label, "Open Pellum");
  ASSERT_TRUE(entry_labelled(idle, "Open Popover").has_value());
  EXPECT_EQ(idle.back().label, "Quit Pellum");
  EXPECT_FALSE(entry_labelled(idle, "Stop Recording")->enabled);
  EXPECT_TRUE(entry_labelled(idle, "Start Recording")->enabled);
  EXPECT_EQ(bus.label_of(*owner), "");
  // The icons sit in one private folder under the runtime directory.
  // The sound library keeps its own "pulse" folder there once the capture rows asked it.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(runtime))
    if (entry.path().filename() != "pulse") folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(mode_of(folders[0]), 0700u);

  {
    // Another process records: it owns recording.pid, as the recorder does.
    orvane::test_support::PellumNamedSleep named;
    orvane::test_support::ChildProcess recorder(named.argv());
    std::ofstream(home.data() / "recording.pid") << recorder.pid();
    EXPECT_TRUE(wait_for([&] {
      const auto stop = entry_labelled(bus.menu_of(*owner), "Stop Recording");
      return stop && stop->enabled;
    })) << "the stop entry did not follow the recording";
    EXPECT_FALSE(entry_labelled(bus.menu_of(*owner), "Start Recording")->enabled);
    EXPECT_EQ(bus.label_of(*owner), "● Recording");
  }  // the recorder ends without removing its file

  EXPECT_TRUE(wait_for([&] {
    const auto stop = entry_labelled(bus.menu_of(*owner), "Stop Recording");
    return stop && !stop->enabled;
  })) << "the stop entry did not follow the recording's end";
  EXPECT_TRUE(entry_labelled(bus.menu_of(*owner), "Start Recording")->enabled);
  EXPECT_EQ(bus.label_of(*owner), "");

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
  // A bare bus has no StatusNotifier host: said once, and the program went on.
  const std::string said = "[tray] no StatusNotifier host on this desktop";
  const auto first = outcome.err.find(said);
  EXPECT_NE(first, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find(said, first + 1), std::string::npos) << outcome.err;
  EXPECT_FALSE(fs::exists(folders[0]));
}

// The tray's entries act in the running program: "Open Popover" opens the popover, and
// "Quit Pellum" ends the program through its quit path.
TEST(TrayProgram, ItsEntriesOpenThePopoverAndQuit) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession session;
  AppHome home;
  const fs::path runtime = home.runtime_dir();
  auto app = home.start(dev_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_GT(app.pid, 0);
  Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  orvane::test_support::XcbClient client(x.display());

  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  const auto popover = entry_labelled(bus.menu_of(*owner), "Open Popover");
  ASSERT_TRUE(popover.has_value());
  EXPECT_FALSE(shows_popover(client));
  bus.click(*owner, popover->id);
  EXPECT_TRUE(wait_for([&] { return shows_popover(client); })) << "the popover did not open";

  const auto quit = entry_labelled(bus.menu_of(*owner), "Quit Pellum");
  ASSERT_TRUE(quit.has_value());
  bus.click(*owner, quit->id);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

}  // namespace
}  // namespace orvane::desktop_app::tray_program
