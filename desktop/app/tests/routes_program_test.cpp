// Every window a user opens, opened the way the user opens it, in the release
// `pellum-app` and in `pellum-app-dev`: the menu bar's items clicked through the
// accessibility bus (as an assistive technology clicks them), the tray's entries clicked
// over D-Bus (as a tray host sends the click) and keys typed over XTest (the palette's
// shortcut and query). Each window shows its page (screenshots that are not one flat
// colour, the last kept in build/artefacts/ui-routes) and the assistant's terminal window
// is there before its session's output flows. The development flavour, the same program
// under another identifier, also says every answer a page gets (its call trace): there
// the first call each page makes at load is seen reaching the program and answered.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace routes_program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;

// The program's standard error, read as it comes.
class Errors {
 public:
  explicit Errors(int fd) : reader_([this, fd] { read_all(fd); }) {}
  ~Errors() { reader_.join(); }
  Errors(const Errors&) = delete;
  Errors& operator=(const Errors&) = delete;

  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }
  std::size_t count(const std::string& line) const {
    const std::string all = text();
    std::size_t n = 0;
    for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

 private:
  void read_all(int fd) {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
      const std::lock_guard lock(mutex_);
      text_.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  mutable std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

// Clicks the menu bar item `id` of process `pid` as an assistive technology does; false
// while the item is not there yet.
bool click_menu_item(int pid, const std::string& id) {
  bool clicked = false;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  atspi_accessible_clear_cache(desktop);
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !clicked; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      std::vector<AtspiAccessible*> pending = {app};
      g_object_ref(app);
      for (int budget = 20000; !pending.empty() && budget > 0 && !clicked; --budget) {
        AtspiAccessible* node = pending.back();
        pending.pop_back();
        gchar* name = atspi_accessible_get_accessible_id(node, nullptr);
        if (name != nullptr && id == name) {
          if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
            clicked = atspi_action_do_action(action, 0, nullptr) != FALSE;
            g_object_unref(action);
          }
        }
        g_free(name);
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
  return clicked;
}

constexpr std::uint32_t control_key = 0xffe3, shift_key = 0xffe1, return_key = 0xff0d;

// What the user does, the window it opens (found by its size), and the call its page
// makes first, as the trace says it: "[call] {label} {command} ok".
struct Route {
  std::string name;
  std::function<bool()> open;
  int width;
  int height;
  std::string label;
  std::string first_row;
  // The window is closed again afterwards (as the user closes it), so the next route
  // that opens it builds it anew.
  bool close_after = true;
};

// The program walked, and whether it says its pages' answers.
struct Flavour {
  std::string name;
  std::string binary;
  bool traced;
};

// The routes a test walks after the start (in the list's order), and whether it keeps the
// start's screenshot: tests walk disjoint parts, each with a program of its own, so a busy
// machine builds a few windows per test, not all of them.
struct Walk {
  std::set<std::string> routes;
  bool keeps_start = false;
};

const std::set<std::string> popover_and_console = {"tray-open-popover", "menu-bar-open-console", "tray-open-console"};
const std::set<std::string> palette_assistant_and_note = {"palette-key", "palette-open-console", "tray-assistant",
                                                          "menu-bar-new-note"};

void walk_routes(const Flavour& flavour, const Walk& walk) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus_address, nullptr);
  AppHome home;
  fs::create_directories(home.meetings());
  fs::create_directories(home.data());
  // The assistant prints a marker and then echoes what it is typed.
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[assistant]\nagent = \"/bin/sh\"\n"
                               << "agent_args = [\"-c\", \"printf 'pellum-assistant-ready\\\\n'; exec cat\"]\n";
  std::map<std::string, std::optional<std::string>> environment = {
      {"DISPLAY", desktop.display()},
      {"DBUS_SESSION_BUS_ADDRESS", std::string(bus_address)},
      {"XDG_RUNTIME_DIR", home.runtime_dir().string()}};
  if (flavour.traced) environment.emplace("PELLUM_DEV_CALL_TRACE", "1");
  auto app = home.start(flavour.binary.c_str(), {fs::path(flavour.binary).filename().string()}, environment);
  ASSERT_GT(app.pid, 0);
  ::close(app.out);
  app.out = -1;
  Errors errors(app.err);
  app.err = -1;
  // A test that stops early still ends the program, so its standard error ends too.
  const testing::EndsWithTheTest ender{app.pid};

  testing::Bus tray(bus_address);
  ASSERT_TRUE(tray.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = tray.tray_owner(app.pid)).has_value(); })) << errors.text();
  const auto tray_click = [&](const std::string& label) {
    const auto entry = testing::entry_labelled(tray.menu_of(*owner), label);
    if (!entry) return false;
    tray.click(*owner, entry->id);
    return true;
  };
  test_support::XcbKeyboard x(desktop.display());
  const auto palette_pick = [&](std::string_view query) {
    const auto palette = testing::window_sized(x, 640, 420);
    if (!palette) return false;
    xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *palette, XCB_CURRENT_TIME);
    x.chord({control_key, 'a'});
    for (const char ch : query) x.chord({static_cast<unsigned char>(ch)});
    x.chord({return_key});
    return true;
  };

  const std::vector<Route> every_route = {
      {"start", [] { return true; }, 1040, 780, "main", "cmd_capture_status", false},
      // First, while no other window of ours can take the focus: the popover closes when
      // it loses it.
      {"tray-open-popover", [&] { return tray_click("Open Popover"); }, 340, 600, "menubar", "cmd_capture_status",
       false},
      {"menu-bar-open-console", [&] { return click_menu_item(app.pid, "app-open-console"); }, 1180, 800, "console",
       "cmd_get_settings"},
      {"tray-open-console", [&] { return tray_click("Open Console"); }, 1180, 800, "console", "cmd_get_settings"},
      // The palette's own shortcut, on by default, over the main window; then the
      // palette's console action typed there.
      {"palette-key",
       [&] {
         if (const auto main = testing::window_sized(x, 1040, 780))
           xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
         x.chord({control_key, shift_key, 'k'});
         return true;
       },
       640, 420, "palette", "palette_list", false},
      {"palette-open-console", [&] { return palette_pick("open console"); }, 1180, 800, "console", "cmd_get_settings"},
      {"tray-assistant", [&] { return tray_click("Recall"); }, 720, 460, "terminal", "cmd_terminal_info", false},
      {"menu-bar-new-note", [&] { return click_menu_item(app.pid, "app-new-note"); }, 360, 440, "libreta",
       "cmd_libreta_context", false},
  };
  std::vector<Route> routes;
  for (const Route& route : every_route)
    if (route.name == "start" || walk.routes.contains(route.name)) routes.push_back(route);
  const fs::path kept = PELLUM_UI_ROUTES_DIR;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const std::string answered = "[call] " + route.label + " " + route.first_row + " ok";
    const std::size_t before = route.name == "start" ? 0 : errors.count(answered);
    // A click before the program has set its menus up reaches nothing: clicked again
    // until the window's page calls (where the trace says so; else until the window is
    // there), with time for a busy machine to build it. Never once it has: a second
    // palette key closes it, a late click opens it again.
    const std::string from_window = "[call] " + route.label + " ";
    const std::size_t calls_before = route.name == "start" ? 0 : errors.count(from_window);
    std::optional<xcb_window_t> window;
    act_until(
        [&] {
          if (errors.count(from_window) == calls_before) route.open();
        },
        [&] { return (window = testing::window_sized(x, route.width, route.height)).has_value(); });
    ASSERT_TRUE(window) << "no " << route.width << "x" << route.height << " window\n" << errors.text();
    if (flavour.traced) {
      EXPECT_TRUE(wait_for([&] { return errors.count(answered) > before; }, 60s))
          << "no \"" << answered << "\"\n" << errors.text();
    }
    // The page painted: screenshots show it for two seconds on end. One is not enough: a
    // window just mapped can still hold what was beneath it before its first draw.
    std::optional<testing::Shot> shot;
    int shown = 0;
    EXPECT_TRUE(wait_for(
        [&] {
          shown = (shot = testing::shoot(x, *window)) && testing::shows_a_page(*shot) ? shown + 1 : 0;
          return shown >= 20;
        },
        90s))
        << route.name << " shows no page\n" << errors.text();
    if (shot && (route.name != "start" || walk.keeps_start)) {
      EXPECT_TRUE(testing::keep_png(*shot, kept / flavour.name / (route.name + ".png")));
    }
    if (route.close_after) {
      testing::ask_to_close(x, *window);
      EXPECT_TRUE(wait_for([&] { return !testing::window_sized(x, route.width, route.height); }));
    }
  }

  // The assistant's output went to the terminal window once its page had called, never
  // before and never to a window that does not listen.
  if (walk.routes.contains("tray-assistant")) {
    EXPECT_TRUE(
        wait_for([&] { return errors.count("[pty] first emit_to: label=terminal event=pty:data:assistant") > 0; }))
        << errors.text();
  }
  EXPECT_EQ(errors.count("its output flows anyway"), 0u) << errors.text();
  // No page was refused a row of its own.
  EXPECT_EQ(errors.count("is not allowed in this window"), 0u) << errors.text();

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << errors.text();
}

const Flavour release = {"release", PELLUM_APP_BINARY, false};
const Flavour development = {"development", PELLUM_APP_DEV_BINARY, true};

TEST(RoutesProgram, TheReleaseProgramsPopoverAndConsoleOpenFromAUsersClickWithTheirPages) {
  walk_routes(release, {popover_and_console, true});
}

TEST(RoutesProgram, TheReleaseProgramsPaletteAssistantAndNoteOpenFromAUsersClickOrKeyWithTheirPages) {
  walk_routes(release, {palette_assistant_and_note});
}

TEST(RoutesProgram, ThePopoverAndConsoleOpenFromAUsersClickWithTheirPagesAnswered) {
  walk_routes(development, {popover_and_console, true});
}

TEST(RoutesProgram, ThePaletteAssistantAndNoteOpenFromAUsersClickOrKeyWithTheirPagesAnswered) {
  walk_routes(development, {palette_assistant_and_note});
}

}  // namespace
}  // namespace routes_program_test
}  // namespace orvane::desktop_app
