// The shell's tray on a private X server and session bus, read the way a tray host reads
// it: the StatusNotifier item's properties and its dbusmenu layout, a pick sent back as
// a dbusmenu event, the icon written into a private folder and tinted when it is a
// template.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/desktop_tray/tray_icons.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell::tray_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pump_until;

constexpr const char* item_path = "/org/ayatana/NotificationItem/orvane_tray";
constexpr const char* menu_path = "/org/ayatana/NotificationItem/orvane_tray/Menu";

// One call to this process's own connection, answered while the loop is pumped.
GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  struct Reply {
    GVariant* value = nullptr;
    bool done = false;
  } reply;
  g_dbus_connection_call(
      bus, g_dbus_connection_get_unique_name(bus), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        r->done = true;
      },
      &reply);
  pump_until([&] { return reply.done; }, 90s);
  g_object_unref(bus);
  return reply.value;
}

std::string property(const char* name) {
  GVariant* reply = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (reply == nullptr) return "<no answer>";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

struct Shown {
  int id = 0;
  std::string label;
  bool enabled = true;
  std::vector<Shown> children;
};

Shown read_node(GVariant* node) {
  Shown shown;
  GVariant* props = g_variant_get_child_value(node, 1);
  GVariant* children = g_variant_get_child_value(node, 2);
  g_variant_get_child(node, 0, "i", &shown.id);
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) shown.label = label;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) shown.enabled = enabled != FALSE;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    shown.children.push_back(read_node(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(props);
  return shown;
}

Shown layout() {
  GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return {};
  GVariant* root = g_variant_get_child_value(reply, 1);
  Shown shown = read_node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return shown;
}

// The icon file the item names, read back.
GdkPixbuf* shown_icon() {
  const fs::path file = fs::path(property("IconThemePath")) / (property("IconName") + ".png");
  return gdk_pixbuf_new_from_file(file.c_str(), nullptr);
}

std::array<int, 4> pixel(GdkPixbuf* image, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ShellTray, IsAStatusNotifierItemWhoseMenuAndPicksGoOverDbusmenu) {
  REQUIRE_DISPLAY();
  ShellOptions options;
  std::vector<std::string> picked;
  fs::path folder;
  {
    WindowShell shell(options, std::make_shared<WebviewTables>());
    desktop_state::TraySpec spec;
    spec.id = "orvane-tray";
    spec.icon = *desktop_tray::decode_tray_png(desktop_tray::tray_icon_png(desktop_tray::TrayIconImage::base));
    spec.menu = {{"open", "Open Pellum", true, {}},
                 {"sep0", "──────────", false, {}},
                 {"calendar-k1", "Standup\n10:00 – 10:30", true, {{"calendar-join-k1", "Join", true, {}}}},
                 {"quit", "Quit Pellum", true, {}}};
    spec.secondary_entry = "open";
    spec.on_menu_event = [&](std::string_view id) { picked.emplace_back(id); };
    ASSERT_TRUE(shell.create_tray(spec));
    EXPECT_TRUE(shell.has_tray("orvane-tray"));
    EXPECT_FALSE(shell.has_tray("other"));

    // The menu is exported once the library has its bus connection.
    Shown menu;
    ASSERT_TRUE(pump_until([&] { return !(menu = layout()).children.empty(); }, 90s));
    ASSERT_EQ(menu.children.size(), 4u);
    EXPECT_EQ(menu.children[0].label, "Open Pellum");
    EXPECT_FALSE(menu.children[1].enabled);
    // Two lines become one; the submenu is there.
    EXPECT_EQ(menu.children[2].label, "Standup · 10:00 – 10:30");
    ASSERT_EQ(menu.children[2].children.size(), 1u);
    EXPECT_EQ(menu.children[2].children[0].label, "Join");

    // The icon: in an owner-only folder of the runtime directory, the template tinted
    // the dark grey of a light desktop.
    folder = property("IconThemePath");
    EXPECT_EQ(folder.parent_path(), fs::path(g_get_user_runtime_dir()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    GdkPixbuf* icon = shown_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 44);
    EXPECT_EQ(pixel(icon, 21, 24), (std::array<int, 4>{37, 42, 44, 255}));
    g_object_unref(icon);

    // A plain image keeps its colours, under a new name.
    const std::string first = property("IconName");
    const auto red = *desktop_tray::decode_tray_png(desktop_tray::tray_icon_png(desktop_tray::TrayIconImage::dark_red));
    ASSERT_TRUE(shell.set_tray_icon("orvane-tray", red, false));
    EXPECT_NE(property("IconName"), first);
    icon = shown_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(pixel(icon, 37, 7), (std::array<int, 4>{229, 72, 77, 255}));
    g_object_unref(icon);

    ASSERT_TRUE(shell.set_tray_title("orvane-tray", "● Recording"));
    EXPECT_EQ(property("XAyatanaLabel"), "● Recording");
    ASSERT_TRUE(shell.set_tray_entry("orvane-tray", "quit", "Quit", false));
    ASSERT_TRUE(shell.set_tray_entry("orvane-tray", "calendar-join-k1", "Join\nnow", true));
    menu = layout();
    EXPECT_EQ(menu.children[3].label, "Quit");
    EXPECT_FALSE(menu.children[3].enabled);
    EXPECT_EQ(menu.children[2].children[0].label, "Join · now");
    EXPECT_FALSE(shell.set_tray_entry("orvane-tray", "nothing", "x", true));
    EXPECT_FALSE(shell.set_tray_title("other", "x"));
    EXPECT_FALSE(shell.set_tray_tooltip("orvane-tray", "Pellum"));

    // A host's click on an entry reaches the handler with the entry's id.
    const int join = menu.children[2].children[0].id;
    GVariant* clicked = call(menu_path, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", join, "clicked", g_variant_new_int32(0), 0u));
    if (clicked != nullptr) g_variant_unref(clicked);
    EXPECT_TRUE(pump_until([&] { return !picked.empty(); }, 90s));
    EXPECT_EQ(picked, std::vector<std::string>{"calendar-join-k1"});
    // A middle click on the icon picks the secondary entry.
    GVariant* middle =
        call(item_path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 10, 10));
    if (middle != nullptr) g_variant_unref(middle);
    EXPECT_TRUE(pump_until([&] { return picked.size() == 2; }, 90s));
    EXPECT_EQ(picked, (std::vector<std::string>{"calendar-join-k1", "open"}));

    // A new menu replaces the old one whole, also one without the middle click's entry
    // and the next after it, without a toolkit complaint.
    int complaints = 0;
    const guint handler = g_log_set_handler(
        "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &complaints);
    ASSERT_TRUE(shell.set_tray_menu("orvane-tray", {{"open", "Open Pellum", true, {}}}));
    EXPECT_EQ(layout().children.size(), 1u);
    ASSERT_TRUE(shell.set_tray_menu("orvane-tray", {{"quit", "Quit Pellum", true, {}}}));
    ASSERT_TRUE(shell.set_tray_menu("orvane-tray", {{"quit", "Quit Pellum", true, {}}}));
    ASSERT_TRUE(shell.set_tray_menu("orvane-tray", {{"open", "Open Pellum", true, {}}}));
    g_log_remove_handler("Gtk", handler);
    EXPECT_EQ(complaints, 0);
    // The middle click reaches the entry of the menu that has it again.
    middle = call(item_path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 10, 10));
    if (middle != nullptr) g_variant_unref(middle);
    EXPECT_TRUE(pump_until([&] { return picked.size() == 3; }, 90s));
    EXPECT_EQ(picked.back(), "open");
  }
  // The icons go with the shell.
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace orvane::desktop_shell::tray_test
