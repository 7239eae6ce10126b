// The real program hears a call: on a private PulseAudio server, a fake call application
// named `zoom` records from the microphone, and the program's call detection (its
// checker found beside it or in the build tree, this machine's /proc) finds Zoom and,
// since the settings ask for it, takes it to the automatic recording's gate.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The call-detection record of `action` for Zoom in the program's step log.
bool logged(const testing::AppHome& home, std::string_view action) {
  const std::string log = testing::slurp(home.data() / "logs" / "orvane.log");
  std::size_t at = 0;
  const std::string wanted = fmt::format("\"action\":\"{}\"", action);
  while ((at = log.find(wanted, at)) != std::string::npos) {
    const auto end = log.find('\n', at);
    if (log.substr(at, end - at).find("\"process_name\":\"zoom.us\"") != std::string::npos) return true;
    ++at;
  }
  return false;
}

TEST(CallsProgram, TheProgramHearsAFakeCallAndTakesItToTheAutomaticRecordingsGate) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer pulse;
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  testing::AppHome home;
  fs::create_directories(home.data());
  std::ofstream(home.config()) << "[call_detection]\nauto_record = true\nauto_record_apps = [\"zoom.us\"]\n";
  orvane::test_support::LineProgram zoom({FAKE_CALL_APP});
  ASSERT_EQ(zoom.next_line(), "ready");

  auto running = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                            {{"DISPLAY", x.display()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                             {"PULSE_SERVER", pulse.server()},
                             {"PELLUM_CALL_DETECTION_FIRST_PASS_MS", "0"}});
  ASSERT_GT(running.pid, 0);
  // WebKit starts slowly on a busy machine; detection starts once the set-up runs.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto gated = [&] { return logged(home, "auto_record_requested") || logged(home, "auto_record_skipped"); };
  while (!gated() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(gated());
  ::kill(running.pid, SIGTERM);
  const testing::Outcome r = running.finish();
  EXPECT_NE(r.err.find("[call-detect] started — polling every 1s for ["), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::desktop_app
