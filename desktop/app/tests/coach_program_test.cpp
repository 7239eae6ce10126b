// The release `pellum-app`'s Coach, driven as a user drives it under Xvfb with a session
// bus and a private sound server: during a recording started from the tray, the
// console's Coach button pressed over a Coach session file a killed program left
// behind, the question asked before the card shows answered, the card read as an
// assistive technology reads it and put away with Dismiss; then started again, its card
// goes when the tray's Stop ends the recording. A loopback server stands in for the
// model server the settings name.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;

// A model server that answers every call with an empty object and counts them.
struct ModelServer {
  test_support::LoopbackServer http;
  std::atomic<int> asked{0};
  ModelServer() {
    const auto answer = [this](const httplib::Request&, httplib::Response& res) {
      ++asked;
      res.set_content("{}", "application/json");
    };
    http.server().Get(".*", answer);
    http.server().Post(".*", answer);
    http.start();
  }
};

// The introduction already seen, so the console opens on its buttons.
std::string settings_for(const ModelServer& server) {
  return "[copilot]\nonboarding_seen = true\n[summarization]\nollama_url = \"" + server.http.url() + "\"\n";
}

// What a killed Coach leaves: its pid file and a status that says it is running. Its
// pid now names a process of another program.
void leave_a_killed_session(const AppHome& home, std::uint32_t pid) {
  fs::create_directories(home.data());
  std::ofstream(home.data() / "copilot.pid") << pid << "\n";
  std::ofstream(home.data() / "copilot-status.json")
      << R"({"active":true,"pid":)" << pid << R"(,"goal":"left over","surface":"hud"})";
}

// Presses the accessible node named `name` of `pid` until `done` holds (a press before
// the page is ready reaches nothing).
template <class Done>
bool press_until(int pid, const std::string& name, Done done) {
  return act_until([&] { testing::press_accessible_named(pid, name); }, done);
}

TEST(CoachProgram, CoachOverAKilledSessionAsksFirstClosesOnDismissAndGoesWithItsRecording) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb display;
  test_support::DbusSession session;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  ModelServer server;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[live_transcript]\nrecording_sidecar = true\n" + settings_for(server)));
  test_support::ChildProcess other_program(test_support::sleep_argv());
  leave_a_killed_session(home, other_program.pid());

  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", display.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  test_support::XcbClient x(display.display());
  const auto shown = [&](const std::string& title) { return testing::window_titled(x, title).has_value(); };
  std::optional<std::string> owner;
  ASSERT_TRUE(wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";

  // The tray's menu is rebuilt as the state changes (new ids each time): an entry is read
  // and clicked again until its click shows.
  const auto click_until = [&](const std::string& label, auto done) {
    return act_until(
        [&] {
          if (const auto entry = testing::entry_labelled(bus.menu_of(*owner), label); entry && entry->enabled)
            bus.click(*owner, entry->id);
        },
        done);
  };
  const auto recording = [&] {
    const auto stop = testing::entry_labelled(bus.menu_of(*owner), "Stop Recording");
    return stop && stop->enabled;
  };
  const auto answer_ok = [&] { return press_until(app.pid, "OK", [&] { return shown("Coach"); }); };
  ASSERT_TRUE(click_until("Start Recording", recording)) << "the recording never started";

  // The console's Coach, in its recording bar: the first press asks before anything shows.
  ASSERT_TRUE(act_until([&] { testing::press_accessible_id(app.pid, "app-open-console"); },
                        [&] { return shown("Pellum Console"); })) << "the console never opened";
  ASSERT_TRUE(press_until(app.pid, "Start the Coach HUD for this meeting", [&] { return shown("Show Coach?"); }))
      << "the first press on Coach asked nothing";
  EXPECT_FALSE(shown("Coach")) << "the card showed before the question was answered";
  ASSERT_TRUE(answer_ok()) << "the card never showed";
  // The killed session's file was taken over by this one.
  EXPECT_EQ(testing::slurp(home.data() / "copilot.pid"), std::to_string(app.pid));
  // The header says what is true here, and the model asked is the one the settings name.
  std::string words;
  EXPECT_TRUE(wait_for([&] {
    words = testing::accessible_words(app.pid);
    return words.find("Shows in screen shares") != std::string::npos;
  }, 90s)) << words;
  EXPECT_TRUE(wait_for([&] { return server.asked.load() > 0; }, 90s)) << "the saved model server was never asked";

  // No suggestion shows yet: Dismiss closes Coach, card and session.
  ASSERT_TRUE(press_until(app.pid, "Dismiss", [&] { return !shown("Coach"); })) << "Dismiss left the card up";
  EXPECT_TRUE(wait_for([&] { return !fs::exists(home.data() / "copilot.pid"); }, 90s))
      << "the session outlived its card";

  // Started again: the card stays while the recording runs and goes with it.
  ASSERT_TRUE(press_until(app.pid, "Start the Coach HUD for this meeting", [&] { return shown("Show Coach?"); }))
      << "the second start asked nothing";
  ASSERT_TRUE(answer_ok()) << "the card never showed";
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(shown("Coach")) << "the card went while its recording ran";
  ASSERT_TRUE(click_until("Stop Recording", [&] { return !recording(); })) << "the recording never stopped";
  EXPECT_TRUE(wait_for([&] { return !shown("Coach"); }, 90s)) << "the card outlived the recording it coached";
  EXPECT_TRUE(wait_for([&] { return !fs::exists(home.data() / "copilot.pid"); }, 90s));

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

}  // namespace
}  // namespace orvane::desktop_app
