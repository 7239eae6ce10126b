// The real `pellum-app-dev` restores its saved dictation shortcut at start, and holding
// that chord (pressed through XTest by another client of the private X server) starts a
// held dictation that its release stops: the page hears its phases to an end, with the
// overlay's capture style "hold", and the status row says the shortcut is active. A tap locks the dictation on, and Escape, grabbed for it, cancels it. Under
// Xvfb with a session bus and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view shortcut_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const phases = [];
const styles = [];
await window.pellumShell.listen('dictation:state', (e) => phases.push(e.payload));
await window.pellumShell.listen('dictation:overlay', (e) => styles.push(e.payload.captureStyle));
const status = await call('cmd_shortcut_status', { slot: 'dictation' });
const ends = ['typed', 'pasted', 'copied', 'blocked', 'error', 'recoverable', 'cancelled', 'yielded',
              'model-missing'];
const until = Date.now() + 90000;
while (Date.now() < until && !ends.includes(phases[phases.length - 1])) await wait(100);
return { status, phases, styles };
)js";

// Another client pressing keys by their codes in the server's evdev keymap.
struct Keyboard : test_support::XcbClient {
  using XcbClient::XcbClient;
  static constexpr xcb_keycode_t control = 37, alt = 64, space = 65, escape = 9;
  void key(xcb_keycode_t code, bool press) {
    xcb_test_fake_input(conn_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
};

// pellum-app-dev with the dictation shortcut Ctrl+Alt+Space saved, its page running
// the script above.
AppHome::Running start_program(AppHome& home, const test_support::Xvfb& x, const test_support::PulseServer& pulse) {
  home.use_cores(1);
  EXPECT_TRUE(home.use_test_transcription(
      "[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\ndestination = \"clipboard\"\n"
      "shortcut_enabled = true\nshortcut = \"CmdOrCtrl+Alt+Space\"\n"));
  const auto path = home.root() / "shortcut.js";
  std::ofstream(path) << testing::page_call_prelude << shortcut_script;
  return home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                    {{"DISPLAY", x.display()},
                     {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                     {"PULSE_SERVER", pulse.server()},
                     {"PELLUM_DEV_PAGE_SCRIPT", path.string()}});
}

TEST(ShortcutProgram, AHeldDictationShortcutStartsADictationThatItsReleaseStops) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  auto app = start_program(home, x, pulse);
  ASSERT_GT(app.pid, 0);
  Keyboard keyboard(x.display());
  const auto speech = pulse.speech_file("Please send the report to the team on Monday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  std::string err;
  std::optional<std::string> line;
  // Held while the speech plays; a press before the shortcut was restored reaches
  // nobody, so the hold is tried again until the page reports.
  for (int i = 0; i < 10 && !line; ++i) {
    keyboard.key(Keyboard::control, true);
    keyboard.key(Keyboard::alt, true);
    keyboard.key(Keyboard::space, true);
    playing = pulse.play(speech, "micsink");
    line = testing::page_script_line(app.err, err, 4s);
    keyboard.key(Keyboard::space, false);
    keyboard.key(Keyboard::alt, false);
    keyboard.key(Keyboard::control, false);
    if (!line) line = testing::page_script_line(app.err, err, 6s);
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line << err;
  EXPECT_TRUE(r["status"]["answer"].value("enabled", false)) << r.dump();
  EXPECT_EQ(r["status"]["answer"].value("backend", ""), "standard") << r.dump();
  const auto phases = r["phases"].get<std::vector<std::string>>();
  ASSERT_FALSE(phases.empty()) << r.dump() << err;
  // The page may begin to listen after the first phases: the press can come before it.
  const std::vector<std::string> ends{"copied", "error", "recoverable", "cancelled"};
  EXPECT_NE(std::find(ends.begin(), ends.end(), phases.back()), ends.end()) << r.dump() << err;
  const auto styles = r["styles"];
  ASSERT_FALSE(styles.empty()) << r.dump();
  EXPECT_EQ(styles[0], "hold") << r.dump();
}

TEST(ShortcutProgram, ATapLocksTheDictationAndEscapeCancelsIt) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  auto app = start_program(home, x, pulse);
  ASSERT_GT(app.pid, 0);
  Keyboard keyboard(x.display());
  std::string err;
  std::optional<std::string> line;
  const auto listening = [&] {
    return testing::slurp(home.data() / "dictation-startup-debug.jsonl").find("\"listening_emitted\"") !=
           std::string::npos;
  };
  // A tap; again until the dictation listens (a tap before the restore reaches nobody).
  for (int i = 0; i < 20 && !line && !listening(); ++i) {
    keyboard.key(Keyboard::control, true);
    keyboard.key(Keyboard::alt, true);
    keyboard.key(Keyboard::space, true);
    keyboard.key(Keyboard::space, false);
    keyboard.key(Keyboard::alt, false);
    keyboard.key(Keyboard::control, false);
    line = testing::page_script_line(app.err, err, 1s);
  }
  // Escape, until the page has heard the end.
  for (int i = 0; i < 20 && !line; ++i) {
    keyboard.key(Keyboard::escape, true);
    keyboard.key(Keyboard::escape, false);
    line = testing::page_script_line(app.err, err, 1s);
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line << err;
  const auto phases = r["phases"].get<std::vector<std::string>>();
  ASSERT_FALSE(phases.empty()) << r.dump() << err;
  EXPECT_EQ(phases.back(), "cancelled") << r.dump() << err;
  const auto styles = r["styles"].get<std::vector<nlohmann::json>>();
  EXPECT_NE(std::find(styles.begin(), styles.end(), nlohmann::json("locked")), styles.end()) << r.dump();
  const std::string log = testing::slurp(home.data() / "logs" / "orvane.log");
  EXPECT_NE(log.find("\"dictation_escape_armed\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"backend\":\"standard-carbon\""), std::string::npos) << log;
}

}  // namespace
}  // namespace orvane::desktop_app
