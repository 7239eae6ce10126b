// The real `pellum-app-dev` under Xvfb: Ctrl+2 opens the Library in the main window and
// Ctrl+= three times (16 to 22 px) makes its text larger. Measured by screenshot: the
// sidebar's text takes more pixel rows, since the type of every region follows the zoom.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app_home.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace text_zoom_program_test {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::Shot;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr std::uint32_t control_key = 0xffe3, equal_key = 0x3d, two_key = 0x32;

// How many pixel rows of the sidebar's column, below the window's top bar, carry text:
// a pixel whose brightness is far from the column's commonest colour (the selected row's
// tint is not). Whatever the first-run sheet covers in the middle, this strip shows the
// main window's own text (its navigation, Library among it, and its spaces), and larger
// type inks more rows while the gaps between the entries keep their size.
int inked_rows(const Shot& shot) {
  const auto at = [&](int x, int y) {
    return shot.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) + static_cast<std::size_t>(x)];
  };
  const auto brightness = [](std::uint32_t p) {
    return static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
  };
  const int width = std::min(shot.width, 230);
  std::unordered_map<std::uint32_t, std::size_t> colours;
  for (int y = 100; y < shot.height; ++y)
    for (int x = 0; x < width; ++x) ++colours[at(x, y) & 0x00ffffffu];
  std::uint32_t commonest = 0;
  std::size_t most = 0;
  for (const auto& [colour, n] : colours)
    if (n > most) std::tie(commonest, most) = std::pair{colour, n};
  int rows = 0;
  for (int y = 100; y < shot.height; ++y) {
    bool inked = false;
    for (int x = 0; x < width && !inked; ++x) inked = std::abs(brightness(at(x, y)) - brightness(commonest)) > 60;
    rows += inked ? 1 : 0;
  }
  return rows;
}

// The window's picture once it holds still for a second (the page painted, no
// transition under way); none within the limit.
std::optional<Shot> settled(test_support::XcbClient& x, xcb_window_t window, std::chrono::seconds limit = 90s) {
  std::optional<Shot> last;
  int same = 0;
  std::optional<Shot> kept;
  wait_for(
      [&] {
        auto shot = testing::shoot(x, window);
        if (!shot || !testing::shows_a_page(*shot)) {
          same = 0;
          return false;
        }
        same = last && last->pixels == shot->pixels ? same + 1 : 0;
        last = std::move(shot);
        if (same < 10) return false;
        kept = last;
        return true;
      },
      limit);
  return kept;
}

TEST(TextZoomProgram, CtrlEqualsInTheMainWindowMakesTheLibrarysTextLarger) {
  test_support::Xvfb x;
  test_support::DbusSession bus;
  AppHome home;
  fs::create_directories(home.meetings());
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  test_support::XcbKeyboard client(x.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(wait_for([&] { return (main = testing::window_sized(client, 1040, 780)).has_value(); }, 90s));
  const auto press = [&](std::uint32_t key) {
    xcb_set_input_focus(client.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
    client.chord({control_key, key});
  };
  ASSERT_TRUE(settled(client, *main, 60s)) << "the main window shows no page";
  // The Library, pressed until the picture changes (keys sent while the page still
  // loads reach nobody).
  const auto home_view = settled(client, *main);
  ASSERT_TRUE(home_view);
  std::optional<Shot> library;
  ASSERT_TRUE(wait_for(
      [&] {
        press(two_key);
        library = settled(client, *main, 10s);
        return library && library->pixels != home_view->pixels;
      },
      60s))
      << "Ctrl+2 did not change the main window";
  const int before = inked_rows(*library);

  for (int i = 0; i < 3; ++i) press(equal_key);
  std::optional<Shot> zoomed;
  // 22 / 16 makes each line 1.375 times as tall; 15% more rows leaves room for the
  // icons, which keep their size.
  const bool grew = wait_for(
      [&] {
        zoomed = settled(client, *main, 10s);
        return zoomed && inked_rows(*zoomed) * 100 > before * 115;
      },
      90s);
  const fs::path kept = fs::path(PELLUM_UI_ROUTES_DIR) / "text-zoom";
  testing::keep_png(*library, kept / "library-16.png");
  if (zoomed) testing::keep_png(*zoomed, kept / "library-22.png");
  EXPECT_TRUE(grew) << "rows of text at 16 px: " << before
                    << ", after Ctrl+= three times: " << (zoomed ? inked_rows(*zoomed) : 0);

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

}  // namespace
}  // namespace text_zoom_program_test
}  // namespace orvane::desktop_app
