// The real program's menu bar as assistive technologies read it: every item of the
// model, by its id, on the main window of `pellum-app-dev`; its About Pellum, pressed
// in the release `pellum-app`, opens the About card; and Help › What's New opens the
// release notes, which Escape closes, the window staying up.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/desktop_tray/app_menu.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::Outcome;

// The ids of the menu items of process `pid`'s accessible tree, walked within a budget;
// `disabled`, when given, gets the ids of those that cannot be picked.
std::set<std::string> menu_item_ids(int pid, std::set<std::string>* disabled = nullptr) {
  std::set<std::string> ids;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  atspi_accessible_clear_cache(desktop);
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      std::vector<AtspiAccessible*> pending = {app};
      g_object_ref(app);
      for (int budget = 20000; !pending.empty() && budget > 0; --budget) {
        AtspiAccessible* node = pending.back();
        pending.pop_back();
        if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_MENU_ITEM) {
          if (gchar* id = atspi_accessible_get_accessible_id(node, nullptr)) {
            if (*id != '\0') ids.insert(id);
            if (*id != '\0' && disabled != nullptr) {
              AtspiStateSet* states = atspi_accessible_get_state_set(node);
              if (!atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE)) disabled->insert(id);
              g_object_unref(states);
            }
            g_free(id);
          }
        }
        const int children = atspi_accessible_get_child_count(node, nullptr);
        for (int k = 0; k < children && k < 200; ++k)
          if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, k, nullptr)) pending.push_back(child);
        g_object_unref(node);
      }
      for (AtspiAccessible* left : pending) g_object_unref(left);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return ids;
}

TEST(AppMenuProgram, TheMainWindowsMenuBarCarriesEveryItemById) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  auto running = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                            {{"DISPLAY", desktop.display()}, {"DBUS_SESSION_BUS_ADDRESS", std::string(bus)}});
  ASSERT_GT(running.pid, 0);

  // This build has no update check or notebook: their entries are there (disabled) as
  // the model says. The tray's actions are handled, so the bar carries them.
  desktop_tray::main::AppMenuOptions options;
  options.tray_actions = true;
  std::set<std::string> expected;
  for (const auto& submenu : desktop_tray::main::build_app_menu(options).submenus)
    for (const auto& entry : submenu.entries)
      if (entry.kind == desktop_state::main::MenuEntry::Kind::item) expected.insert(entry.id);
  ASSERT_TRUE(expected.contains("app-quit"));

  std::set<std::string> seen;
  testing::wait_for([&] { return (seen = menu_item_ids(running.pid)) == expected; });
  EXPECT_EQ(seen, expected);
  // Nor has it an update address: the check it cannot make cannot be picked.
  std::set<std::string> disabled;
  menu_item_ids(running.pid, &disabled);
  EXPECT_TRUE(disabled.contains("app-check-for-updates"));
  EXPECT_FALSE(disabled.contains("app-quit"));
  // Help opens the build's website, the one About opens, whenever it names one.
  const bool website = !std::string_view(PELLUM_TEST_WEBSITE).empty();
  for (const char* id : {"help-open-website", "help-open-support"}) EXPECT_EQ(disabled.contains(id), !website) << id;

  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
}

TEST(AppMenuProgram, AboutPellumInTheMenuBarOpensTheAboutCard) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  auto running = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(running.pid, 0);
  // Pressed until the card's version line is read out: a press before the menus are set
  // up reaches nothing.
  std::string words;
  EXPECT_TRUE(testing::act_until([&] { testing::press_accessible_id(running.pid, "app-show-about"); },
                                 [&] { return (words = testing::accessible_words(running.pid)).find("Desktop app v") !=
                                              std::string::npos; }))
      << words;

  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
}

// Without a tray a hidden main window comes back only with a new start, so the Escape
// the sheet closes on must go no further. Ctrl+2 afterwards shows the key reached a
// window that is still up.
TEST(AppMenuProgram, EscapeInWhatsNewClosesTheSheetAndKeepsTheWindow) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  auto running = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(running.pid, 0);
  const testing::EndsWithTheTest ender{running.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); },
                                std::chrono::seconds(90)));
  const auto keys = [&](std::vector<std::uint32_t> chord) {
    xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
    x.chord(chord);
  };
  // The running version's first highlight, as the sheet reads it out.
  const std::string note = "Speaker labels you can trust";
  std::string words;
  const bool opened = testing::act_until(
      [&] {
        testing::press_accessible_named(running.pid, "Later");
        testing::press_accessible_id(running.pid, "app-show-whats-new");
      },
      [&] { return (words = testing::accessible_words(running.pid)).find(note) != std::string::npos; });
  ASSERT_TRUE(opened) << words;

  // Escape once, and again only after a patience: an Escape more than the sheet takes
  // would reach the main window.
  const bool closed = testing::act_until(
      [&] { keys({0xff1b}); },
      [&] { return (words = testing::accessible_words(running.pid)).find(note) == std::string::npos; });
  EXPECT_TRUE(closed) << words;
  const bool library = testing::act_until(
      [&] {
        if (!testing::window_sized(x, 1040, 780)) return;
        testing::press_accessible_named(running.pid, "Later");
        keys({0xffe3, '2'});
      },
      [&] {
        return (words = testing::accessible_words(running.pid)).find("Search meetings and transcripts") !=
               std::string::npos;
      });
  EXPECT_TRUE(library) << "the main window went away after Escape: " << words;
  EXPECT_TRUE(testing::window_sized(x, 1040, 780).has_value());

  ::kill(running.pid, SIGTERM);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
}

}  // namespace
}  // namespace orvane::desktop_app
