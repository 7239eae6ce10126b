// The release `pellum-app` offers to record a meeting opened in the browser window in
// front: a GTK program that looks like Chromium to the window system and to assistive
// technologies shows a Google Meet room in its address bar, and the call prompt opens
// for it. On a private display, session bus and accessibility bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "app_home.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

TEST(RoomOfferProgram, AMeetingRoomInTheFrontBrowserWindowIsOfferedForRecording) {
  test_support::AtspiDesktop desktop;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[call_detection]\nenabled = true\napps = [\"google-meet\"]\n";
  test_support::TextApp browser{BROWSER_WINDOW_APP};
  browser.must("address 1 meet.google.com/abc-defg-hij");
  browser.must("title 1 Standup - Google Meet - Chromium");

  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbClient x(desktop.display().c_str());
  // The program's first windows may take the focus: the browser is brought back in
  // front until the prompt shows.
  const fs::path log = home.data() / "logs" / "orvane.log";
  std::optional<xcb_window_t> prompt;
  const bool offered = testing::wait_for(
      [&] {
        browser.must("front 1");
        return (prompt = testing::window_titled(x, "Pellum · Record this call?")).has_value();
      },
      120s);
  if (!offered) {
    ::kill(app.pid, SIGTERM);
    FAIL() << "no call prompt; the program said:\n" << app.finish().err << "\nand logged:\n" << testing::slurp(log);
  }

  // The detection log says which room's call application was offered.
  std::string entries;
  ASSERT_TRUE(testing::wait_for(
      [&] { return (entries = testing::slurp(log)).find("\"room_offer_shown\"") != std::string::npos; }));
  const std::string shown = entries.substr(entries.find("\"room_offer_shown\""));
  EXPECT_NE(shown.find("\"app_name\":\"Google Meet\""), std::string::npos) << shown;
  EXPECT_EQ(entries.find("room_offer_unavailable"), std::string::npos) << entries;
}

}  // namespace
}  // namespace orvane::desktop_app
