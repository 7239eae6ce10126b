// The application menu bar as the shell draws it with real GTK under a private X
// server: the model's entries on the main window with their ids, texts, shortcuts and
// enabling, items that reach the handler, the toolkit's own entries acting on the
// window, and the checks on what the menu may open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_tray/app_menu.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/test_support/env.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"
// Last: its X11 headers define words (None, Status) the others use.
#include <gdk/gdkx.h>

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
namespace dm = desktop_tray::main;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pump_until;

struct RecordingOpener final : platform::Opener {
  std::vector<std::string> opened;
  std::expected<void, platform::PlatformError> open(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
};

// A shell with a main window on a page of its own.
struct MenuShell {
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 1}};
  dd::Grants grants = *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "commands": [], "events": []}})");
  dd::Dispatcher dispatcher{rows, grants, managed, runtime};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::vector<desktop_shell::WindowEvent> closes;
  ShellOptions options;
  std::unique_ptr<WindowShell> shell;

  explicit MenuShell(std::string page = "<!doctype html><p>main</p>") {
    options.pages = [page](std::string_view path) -> std::optional<ServedPage> {
      if (path == "index.html") return ServedPage{page, "text/html"};
      return std::nullopt;
    };
    options.dispatcher = &dispatcher;
    options.grants = &grants;
    options.opener = opener;
    // The main window hides on close, as the program's handler has it.
    options.on_window_event = [this](std::string_view label, WindowEvent event) {
      if (event != WindowEvent::close_requested || label != "main") return false;
      closes.push_back(event);
      (void)shell->hide_window(label);
      return true;
    };
    shell = std::make_unique<WindowShell>(options, std::make_shared<WebviewTables>());
  }
  ~MenuShell() { shell.reset(); }

  void open_main() {
    desktop_state::WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.title = "Pellum";
    ASSERT_TRUE(shell->create_window(spec));
  }
};

GtkWidget* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* at = all; at != nullptr; at = at->next)
    if (GTK_IS_WINDOW(at->data) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(at->data)), "Pellum") == 0)
      found = GTK_WIDGET(at->data);
  g_list_free(all);
  return found;
}

GtkWidget* menu_bar_of(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* at = children; at != nullptr && found == nullptr; at = at->next)
    found = menu_bar_of(GTK_WIDGET(at->data));
  g_list_free(children);
  return found;
}

struct Drawn {
  std::string title;
  std::vector<std::string> entries;  // "id|label|accelerator|on" or "-"
};

std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* at = children; at != nullptr; at = at->next) out.push_back(GTK_WIDGET(at->data));
  g_list_free(children);
  return out;
}

std::vector<Drawn> drawn(GtkWidget* bar) {
  std::vector<Drawn> out;
  for (GtkWidget* top : children_of(bar)) {
    Drawn d{gtk_menu_item_get_label(GTK_MENU_ITEM(top)), {}};
    for (GtkWidget* item : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        d.entries.push_back("-");
        continue;
      }
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), &key, &mods);
      gchar* accel = key != 0 ? gtk_accelerator_name(key, mods) : g_strdup("");
      const char* name = gtk_widget_get_name(item);
      d.entries.push_back(fmt::format("{}|{}|{}|{}", g_str_has_prefix(name, "Gtk") ? "" : name,
                                      gtk_menu_item_get_label(GTK_MENU_ITEM(item)), accel,
                                      gtk_widget_get_sensitive(item) ? "on" : "off"));
      g_free(accel);
    }
    out.push_back(std::move(d));
  }
  return out;
}

GtkWidget* item_named(GtkWidget* bar, std::string_view id) {
  for (GtkWidget* top : children_of(bar))
    for (GtkWidget* item : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))))
      if (id == gtk_widget_get_name(item)) return item;
  return nullptr;
}

GtkWidget* item_labelled(GtkWidget* bar, std::string_view label) {
  for (GtkWidget* top : children_of(bar))
    for (GtkWidget* item : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))))
      if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && label == gtk_menu_item_get_label(GTK_MENU_ITEM(item))) return item;
  return nullptr;
}

TEST(MenuBar, TheMainWindowShowsTheModelAndItsItemsReachTheHandler) {
  REQUIRE_DISPLAY();
  MenuShell m;
  std::vector<std::string> chosen;
  int opened = 0;
  const desktop_state::main::AppMenu menu = dm::build_app_menu({"Pellum", false, true, true, true});
  // Set before the window exists: it joins the window when that is built.
  ASSERT_TRUE(m.shell->set_app_menu(
      menu, [&](std::string_view id) { chosen.emplace_back(id); }, [&] { ++opened; }));
  m.open_main();
  GtkWidget* window = main_window();
  ASSERT_NE(window, nullptr);
  GtkWidget* bar = menu_bar_of(window);
  ASSERT_NE(bar, nullptr);

  const auto shown = drawn(bar);
  ASSERT_EQ(shown.size(), menu.submenus.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].title, menu.submenus[i].title);
    ASSERT_EQ(shown[i].entries.size(), menu.submenus[i].entries.size()) << shown[i].title;
    for (std::size_t k = 0; k < shown[i].entries.size(); ++k) {
      const desktop_state::main::MenuEntry& e = menu.submenus[i].entries[k];
      // The toolkit's own spelling of the accelerator ("<Primary>" for "<Control>").
      guint key = 0;
      GdkModifierType mods{};
      if (!e.accelerator.empty()) gtk_accelerator_parse(e.accelerator.c_str(), &key, &mods);
      gchar* accel = key != 0 ? gtk_accelerator_name(key, mods) : g_strdup("");
      const std::string expected = e.kind == desktop_state::main::MenuEntry::Kind::separator
                                       ? "-"
                                       : fmt::format("{}|{}|{}|{}", e.id, e.label, accel, e.enabled ? "on" : "off");
      g_free(accel);
      EXPECT_EQ(shown[i].entries[k], expected);
    }
  }

  gtk_menu_item_activate(GTK_MENU_ITEM(item_named(bar, "app-open-settings")));
  gtk_menu_item_activate(GTK_MENU_ITEM(item_named(bar, "tray-stop")));
  EXPECT_EQ(chosen, (std::vector<std::string>{"app-open-settings", "tray-stop"}));

  ASSERT_TRUE(m.shell->set_app_menu_entry("tray-stop", "Stop Live Transcript", false));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item_named(bar, "tray-stop"))), "Stop Live Transcript");
  EXPECT_FALSE(gtk_widget_get_sensitive(item_named(bar, "tray-stop")));
  EXPECT_FALSE(m.shell->set_app_menu_entry("app-none", "x", true));

  // A submenu opening asks for the entries' states first.
  gtk_widget_show(gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(bar)[1])));
  EXPECT_EQ(opened, 1);
  gtk_widget_hide(gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(bar)[1])));

  // The toolkit's own Close Window asks the application, which hides the main window.
  gtk_menu_item_activate(GTK_MENU_ITEM(item_labelled(bar, "Close Window")));
  ASSERT_TRUE(pump_until([&] { return !m.closes.empty(); }, 90s));
  EXPECT_FALSE(gtk_widget_get_visible(window));
  EXPECT_TRUE(m.shell->has_window("main"));
  EXPECT_EQ(m.shell->window_labels(), std::vector<std::string>{"main"});
}

TEST(MenuBar, AMenuSetLaterJoinsTheOpenMainWindowAndReplacesTheOldOne) {
  REQUIRE_DISPLAY();
  MenuShell m;
  m.open_main();
  GtkWidget* window = main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(menu_bar_of(window), nullptr) << "no menu, no bar";
  ASSERT_TRUE(m.shell->set_app_menu(dm::build_app_menu({}), nullptr, nullptr));
  GtkWidget* bar = menu_bar_of(window);
  ASSERT_NE(bar, nullptr);
  EXPECT_NE(item_named(bar, "app-quit"), nullptr);
  EXPECT_EQ(item_named(bar, "tray-record"), nullptr);
  ASSERT_TRUE(m.shell->set_app_menu(dm::build_app_menu({.tray_actions = true}), nullptr, nullptr));
  EXPECT_NE(item_named(menu_bar_of(window), "tray-record"), nullptr);
}

// Types `keysym` into `window` as the user would, through the X server.
void type_key(GtkWidget* window, std::uint32_t keysym) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const auto xid = static_cast<xcb_window_t>(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, xid, XCB_CURRENT_TIME);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keysym, &keys,
                                                &count));
  const auto code = static_cast<xcb_keycode_t>(keys[0].keycode);
  g_free(keys);
  xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// A key goes to the page first: Escape its page takes keeps the window, Escape it
// leaves hides it.
TEST(MenuBar, EscapeThePageTakesStaysWithThePage) {
  REQUIRE_DISPLAY();
  const std::string counting =
      "<!doctype html><p>main</p><script>window.escapes = 0; addEventListener('keydown', e => {"
      " if (e.key === 'Escape') { window.escapes += 1; if (TAKE) e.preventDefault(); } });</script>";
  for (const bool take : {true, false}) {
    std::string page = counting;
    page.replace(page.find("TAKE"), 4, take ? "true" : "false");
    MenuShell m(page);
    ASSERT_TRUE(m.shell->set_app_menu(dm::build_app_menu({}), nullptr, nullptr));
    m.open_main();
    GtkWidget* window = main_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pump_until([&] { return m.shell->page_loaded("main"); }, 90s));
    int escapes = 0;
    const auto read_escapes = [&] {
      (void)m.shell->evaluate_value("main", "window.escapes", [&](auto answer) {
        if (answer) escapes = std::stoi(*answer);
      });
    };
    type_key(window, GDK_KEY_Escape);
    ASSERT_TRUE(pump_until(
        [&] {
          read_escapes();
          return escapes == 1;
        },
        90s))
        << "the page had the key first";
    if (take) {
      // Given time to reach the menu, had it been passed on.
      pump_until([] { return false; }, 2s);
      EXPECT_TRUE(m.closes.empty());
      EXPECT_TRUE(gtk_widget_get_visible(window));
    } else {
      EXPECT_TRUE(pump_until([&] { return !m.closes.empty(); }, 90s));
      EXPECT_FALSE(gtk_widget_get_visible(window));
    }
  }
}

// What the menu opens: links only of the kinds the opener takes, folders only as
// folders, links followed.
TEST(MenuBar, OnlyWebMailAndTelephoneLinksAndRealFoldersAreOpened) {
  REQUIRE_DISPLAY();
  MenuShell m;
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "zoommtg://zoom.us/join?confno=1", "",
                              "-https://pellum.example", "https://"}) {
    const auto opened = m.shell->open_link(refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error().text(), fmt::format("Not allowed to open {}", refused));
  }
  EXPECT_TRUE(m.shell->open_link("https://pellum.example/support"));

  test_support::TempDir dir;
  fs::create_directories(dir.path() / "meetings");
  fs::create_symlink(dir.path() / "meetings", dir.path() / "linked");
  { std::ofstream(dir.path() / "note.md") << "x"; }
  EXPECT_TRUE(m.shell->open_folder(dir.path() / "linked"));
  for (const fs::path& refused : {dir.path() / "note.md", dir.path() / "missing", fs::path("meetings")})
    EXPECT_FALSE(m.shell->open_folder(refused)) << refused;
  EXPECT_EQ(m.opener->opened,
            (std::vector<std::string>{"https://pellum.example/support", fs::canonical(dir.path() / "meetings").string()}));
}

}  // namespace
}  // namespace orvane::desktop_shell
