// The real `pellum-app` records from the tray: the libreta opens at its default size and
// the recording pill shows beside it. The two windows never overlap (the pill would
// cover the libreta's header), and the libreta's Stop lies whole inside its window, as
// an assistive technology reads its bounds. Under Xvfb with an accessibility bus and a
// private sound server.
#include <gtest/gtest.h>
#include <atspi/atspi.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr const char* libreta_title = "Pellum · Note";
constexpr const char* pill_title = "Pellum · Recording";

using testing::Box;

// A shown top-level window's place on the screen.
std::optional<Box> box_of(test_support::XcbClient& x, const std::string& title) {
  const auto window = testing::window_titled(x, title);
  if (!window) return std::nullopt;
  xcb_connection_t* c = x.connection();
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, *window), nullptr);
  if (geometry == nullptr) return std::nullopt;
  auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *window, x.screen()->root, 0, 0), nullptr);
  std::optional<Box> box;
  if (at != nullptr) box = Box{at->dst_x, at->dst_y, geometry->width, geometry->height};
  std::free(at);
  std::free(geometry);
  return box;
}

// The screen bounds of the button named `name` inside the window titled `window` of
// process `pid`, as the accessibility bus reports them.
std::optional<Box> button_bounds(int pid, const std::string& window, const std::string& name) {
  std::optional<Box> found;
  bool inside = false;
  testing::walk_accessible(pid, [&](AtspiAccessible* node) {
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const std::string named = own != nullptr ? own : "";
    g_free(own);
    if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW) inside = named == window;
    if (!inside || role != ATSPI_ROLE_PUSH_BUTTON || named != name) return false;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        found = Box{r->x, r->y, r->width, r->height};
        g_free(r);
      }
      g_object_unref(component);
    }
    return found.has_value();
  });
  return found;
}

TEST(LibretaPillProgram, ThePillStandsClearOfTheLibretaAndItsStopIsWhole) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus_address, nullptr);
  AppHome home;
  home.use_cores(1);
  // The pill was last left where the libreta's header comes (the libreta opens at 1052, 0
  // on this screen, beside where the main window was).
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
      "[ui]\nrecording_pill_position = [1150.0, 0.0]\n"));
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus_address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(bus_address);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";

  test_support::XcbKeyboard x(desktop.display());
  const auto both_shown = [&] { return box_of(x, libreta_title) && box_of(x, pill_title); };
  act_until(
      [&] {
        if (const auto start = testing::entry_labelled(bus.menu_of(*owner), "Start Recording"); start && start->enabled)
          bus.click(*owner, start->id);
      },
      both_shown);
  ASSERT_TRUE(both_shown()) << "the tray's Start Recording showed no libreta and pill";

  // The pill steps off the libreta as soon as both are up.
  std::optional<Box> libreta, pill;
  const bool apart = wait_for(
      [&] {
        libreta = box_of(x, libreta_title);
        pill = box_of(x, pill_title);
        return libreta && pill && !libreta->meets(*pill);
      },
      90s);
  ASSERT_TRUE(libreta && pill);
  EXPECT_TRUE(apart) << "the pill " << *pill << " covers the libreta " << *libreta;
  EXPECT_EQ(libreta->width, 360);
  EXPECT_EQ(libreta->height, 440);

  // The libreta's Stop, once its page draws the recording, lies inside its window.
  std::optional<Box> stop;
  ASSERT_TRUE(wait_for([&] { return (stop = button_bounds(app.pid, libreta_title, "Stop")).has_value(); }, 60s))
      << testing::accessible_words(app.pid);
  EXPECT_GT(stop->width, 0);
  EXPECT_TRUE(libreta->holds(*stop)) << "Stop " << *stop << " is cut off by the libreta " << *libreta;
  if (const auto window = testing::window_titled(x, libreta_title)) {
    if (const auto shot = testing::shoot(x, *window)) {
      (void)testing::keep_png(*shot, std::filesystem::path(PELLUM_UI_ROUTES_DIR) / "libreta-recording.png");
      EXPECT_TRUE(testing::shows_a_page(*shot));
    }
  }
  if (const auto window = testing::window_titled(x, pill_title)) {
    if (const auto shot = testing::shoot(x, *window)) (void)testing::keep_png(*shot, std::filesystem::path(PELLUM_UI_ROUTES_DIR) / "pill-recording.png");
  }
  // The pill still stands clear once the page has fitted it.
  if ((pill = box_of(x, pill_title)) && (libreta = box_of(x, libreta_title))) {
    EXPECT_FALSE(libreta->meets(*pill)) << "the pill " << *pill << " covers the libreta " << *libreta;
  }

  testing::stop_from_tray(bus, *owner);
  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

}  // namespace
}  // namespace orvane::desktop_app
