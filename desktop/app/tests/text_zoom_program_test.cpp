// The real `pellum-app-dev` under Xvfb: Ctrl+2 opens the Library in the main window and
// Ctrl+= three times (16 to 22 px) makes its text larger. Measured by screenshot: the
// ink of the sidebar (the pixels that differ from its commonest colour) grows with the
// text, since the type of every region follows the zoom.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_map>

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

// The ink of the sidebar's column below the window's top bar (its navigation, Library
// among it, and its spaces): whatever the first-run sheet covers in the middle, this
// strip shows the main window's own text.
std::size_t ink(const Shot& shot) {
  std::unordered_map<std::uint32_t, std::size_t> colours;
  std::size_t pixels = 0;
  for (int y = 100; y < shot.height; ++y)
    for (int x = 0; x < std::min(shot.width, 230); ++x) {
      ++colours[shot.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) + x] & 0x00ffffffu];
      ++pixels;
    }
  std::size_t commonest = 0;
  for (const auto& [_, n] : colours) commonest = std::max(commonest, n);
  return pixels - commonest;
}

// The window's picture once it holds still for a second (the page painted, no
// transition under way); none within the limit.
std::optional<Shot> settled(test_support::XcbClient& x, xcb_window_t window, std::chrono::seconds limit = 30s) {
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
  struct Ender {
    pid_t pid;
    ~Ender() { ::kill(pid, SIGTERM); }
  } ender{app.pid};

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
  const std::size_t before = ink(*library);

  for (int i = 0; i < 3; ++i) press(equal_key);
  std::optional<Shot> zoomed;
  // 22 / 16 makes each glyph's ink about (22/16)^2 = 1.9 times as large; a quarter more
  // leaves room for lines that wrap or leave the window.
  const bool grew = wait_for(
      [&] {
        zoomed = settled(client, *main, 10s);
        return zoomed && ink(*zoomed) * 4 > before * 5;
      },
      30s);
  const fs::path kept = fs::path(PELLUM_UI_ROUTES_DIR) / "text-zoom";
  testing::keep_png(*library, kept / "library-16.png");
  if (zoomed) testing::keep_png(*zoomed, kept / "library-22.png");
  EXPECT_TRUE(grew) << "ink at 16 px: " << before << ", after Ctrl+= three times: " << (zoomed ? ink(*zoomed) : 0);

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

}  // namespace
}  // namespace text_zoom_program_test
}  // namespace orvane::desktop_app
