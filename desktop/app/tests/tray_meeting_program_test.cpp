// The real `pellum-app-dev`, driven as a user drives it: under Xvfb with a session bus of
// its own, a stand-in for the system calendar's helper lists a meeting, the tray shows
// it, and picking the meeting's "Start Recording" over dbusmenu starts a recording of it,
// beside which the note window ("Pellum · Note") opens.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::tray_meeting {
namespace {

namespace fs = std::filesystem;
namespace timefmt = base::timefmt;
using namespace std::chrono_literals;
using testing::wait_for;

constexpr const char* menu_path = "/org/ayatana/NotificationItem/orvane_tray/Menu";

struct Entry {
  int id = 0;
  int depth = 0;
  std::string label;
};

// The test's own connection to the program's bus.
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

  GVariant* call(const std::string& dest, const char* path, const char* interface, const char* method,
                 GVariant* args, const char* type) const {
    return g_dbus_connection_call_sync(connection_, dest.c_str(), path, interface, method, args,
                                       type != nullptr ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                       nullptr, nullptr);
  }

  // Every entry of the tray's menu, submenus included, in order; empty when `owner`
  // serves no menu.
  std::vector<Entry> menu(const std::string& owner) const {
    std::vector<Entry> entries;
    GVariant* reply = call(owner, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return entries;
    GVariant* root = g_variant_get_child_value(reply, 1);
    walk(root, 0, entries);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  // The program's connection that serves the tray's menu.
  std::optional<std::string> menu_owner(pid_t pid) const {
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
      if (static_cast<pid_t>(owner_pid) == pid && !menu(name).empty()) found = name;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
  }

  // What a tray host sends when the user picks the entry `id`.
  void click(const std::string& owner, int id) const {
    GVariant* reply = call(owner, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  static void walk(GVariant* node, int depth, std::vector<Entry>& entries) {
    Entry entry;
    entry.depth = depth;
    g_variant_get_child(node, 0, "i", &entry.id);
    GVariant* props = g_variant_get_child_value(node, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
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

// Whether a viewable top-level window is titled `title` (its _NET_WM_NAME).
bool shows_window_titled(test_support::XcbClient& x, const std::string& title) {
  xcb_connection_t* c = x.connection();
  const xcb_atom_t name = x.atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = x.atom("UTF8_STRING");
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
    xcb_get_property_reply_t* property =
        xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], name, utf8, 0, 256), nullptr);
    if (property != nullptr) {
      const auto* text = static_cast<const char*>(xcb_get_property_value(property));
      found = std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(property))) == title;
      std::free(property);
    }
  }
  std::free(tree);
  return found;
}

// The calendar helper's answers: access granted, the one event for an upcoming read, a
// watch that says it is watching and then nothing until its input closes.
std::string fake_calendar_helper(const std::string& event_line) {
  return fmt::format(R"sh(#!/bin/sh
case "$1" in
  --status) echo '{{"calendar_access":"full-access"}}' ;;
  --calendars) echo '[]' ;;
  --watch) echo watching; cat > /dev/null ;;
  *) echo '{}' ;;
esac
)sh",
                     event_line);
}

TEST(TrayMeetingProgram, AMeetingsStartRecordingEntryRecordsItBesideTheNoteWindow) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  testing::AppHome home;
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  ASSERT_EQ(::link(PELLUM_APP_DEV_BINARY, (bin / "pellum-app-dev").c_str()), 0) << std::strerror(errno);
  const auto now = timefmt::Clock::now();
  const nlohmann::json event{{"id", "evt-planning"},
                             {"title", "Quarterly planning"},
                             {"start", timefmt::rfc3339_local(now + 20min)},
                             {"end", timefmt::rfc3339_local(now + 50min)},
                             {"minutes_until", 20},
                             {"attendees", {"Ana", "Ben"}}};
  std::ofstream(bin / "pellum-calsnap") << fake_calendar_helper(event.dump());
  fs::permissions(bin / "pellum-calsnap", fs::perms::owner_all);
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[calendar]\nenabled = true\nprovider = \"macos\"\nsources = [\"macos\"]\n";

  auto app = home.start((bin / "pellum-app-dev").c_str(), {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  Bus bus(session.address());
  test_support::XcbClient client(x.display());

  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.menu_owner(app.pid)).has_value(); })) << "no tray menu";
  // The meeting's own entry opens a submenu whose "Start Recording" is the meeting's.
  std::optional<Entry> record;
  ASSERT_TRUE(wait_for([&] {
    const auto entries = bus.menu(*owner);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].depth != 1 || !entries[i].label.starts_with("Quarterly planning")) continue;
      for (std::size_t j = i + 1; j < entries.size() && entries[j].depth > 1; ++j)
        if (entries[j].label == "Start Recording") record = entries[j];
    }
    return record.has_value();
  })) << "the tray never listed the meeting";
  EXPECT_FALSE(shows_window_titled(client, "Pellum · Note"));
  bus.click(*owner, record->id);
  EXPECT_TRUE(wait_for([&] { return shows_window_titled(client, "Pellum · Note"); }))
      << "the note window did not open for the meeting's recording";

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.err.find("not available in this build"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace orvane::desktop_app::tray_meeting
