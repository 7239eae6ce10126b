// The release `pellum-app` under a window manager keeps its windows' places and sizes:
// the main window and the console, moved and resized as a user drags them, are kept in
// window-state.json, and after the tray's Quit the next start opens each where it was
// left and as large as it was made. Under Xvfb with openbox, the accessibility bus and a
// session bus of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/window_manager.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::wait_for;
using namespace std::chrono_literals;

// A window the user moves: its label's key in the file, its size as it opens, how the
// user brings it up, and where and how large the user leaves it.
struct Moved {
  std::string key;
  int width = 0;
  int height = 0;
  std::string opened_by;  // the tray's entry, or empty for a window shown at start
  int x = 0;
  int y = 0;
  int new_width = 0;
  int new_height = 0;
};

TEST(WindowStateProgram, WindowsOpenWhereAndAsLargeAsTheyWereLeft) {
  test_support::AtspiDesktop desktop;
  test_support::WindowManager wm(desktop.display());
  AppHome home;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  const auto start = [&] {
    return home.start(PELLUM_APP_BINARY, {"pellum-app"},
                      {{"DISPLAY", desktop.display()},
                       {"DBUS_SESSION_BUS_ADDRESS", std::string(address)},
                       {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  };
  testing::Bus bus(address);
  ASSERT_TRUE(bus.connected());
  const std::vector<Moved> windows = {
      {"pellum-desktop", 1040, 780, "", 60, 40, 900, 640},
      {"console", 1180, 800, "Open Console", 150, 90, 1000, 700},
  };
  // The window of `pid` as the user brings it up, once it shows `width` x `height`.
  const auto open = [&](int pid, const std::string& owner, const Moved& w, int width,
                        int height) -> std::optional<xcb_window_t> {
    std::optional<xcb_window_t> shown;
    (void)testing::act_until(
        [&] {
          if (!w.opened_by.empty()) testing::click_labelled(bus, owner, w.opened_by);
        },
        [&] { return (shown = wm.shown_window_of(pid, width, height)).has_value(); });
    return shown;
  };
  // Where the manager put each window's inside once the user had moved it.
  std::vector<std::pair<int, int>> left_at;

  auto app = start();
  ASSERT_GT(app.pid, 0);
  {
    // Ended here unless the Quit below ended it.
    struct Ender {
      AppHome::Running& app;
      ~Ender() {
        if (app.pid > 0) ::kill(app.pid, SIGTERM);
      }
    } ender{app};
    std::optional<std::string> owner;
    ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
    for (const Moved& w : windows) {
      SCOPED_TRACE(w.key);
      const auto shown = open(app.pid, *owner, w, w.width, w.height);
      ASSERT_TRUE(shown);
      ASSERT_TRUE(testing::act_until([&] { wm.move_resize(*shown, w.x, w.y, w.new_width, w.new_height); },
                                     [&] { return wm.shown_window_of(app.pid, w.new_width, w.new_height) == shown; }))
          << "the manager did not move the window";
      const auto place = wm.place_of(*shown);
      ASSERT_TRUE(place);
      left_at.push_back(*place);
    }
    // Kept once the windows stand still.
    nlohmann::json kept;
    const auto written = [&] {
      kept = nlohmann::json::parse(testing::slurp(home.data() / "window-state.json"), nullptr, false);
      for (const Moved& w : windows)
        if (!kept.is_object() || !kept.contains(w.key) || kept[w.key].value("width", 0) != w.new_width ||
            kept[w.key].value("height", 0) != w.new_height)
          return false;
      return true;
    };
    EXPECT_TRUE(wait_for(written)) << kept.dump();
    ASSERT_TRUE(testing::act_until([&] { testing::click_labelled(bus, *owner, "Quit Pellum"); },
                                   [&] { return ::waitpid(app.pid, nullptr, WNOHANG) == app.pid; }))
        << "the tray's Quit did not end the program";
    app.pid = -1;
  }

  auto again = start();
  ASSERT_GT(again.pid, 0);
  const testing::EndsWithTheTest ender{again.pid};
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(again.pid)).has_value(); }, 90s)) << "no tray item";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Moved& w = windows[i];
    SCOPED_TRACE(w.key);
    const auto shown = open(again.pid, *owner, w, w.new_width, w.new_height);
    EXPECT_TRUE(shown) << "the window did not open as large as it was left";
    if (shown) EXPECT_EQ(wm.place_of(*shown), left_at[i]) << "the window did not open where it was left";
  }
}

}  // namespace
}  // namespace orvane::desktop_app
