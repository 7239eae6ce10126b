// The real `pellum-app-dev` restores its saved dictation shortcut at start, and holding
// that chord (pressed through XTest by another client of the private X server) starts a
// held dictation that its release stops: the page hears its phases to an end, with the
// overlay's capture style "hold", and the status row says the shortcut is active. In
// toggle mode a press locks the dictation on, and Escape, grabbed for it, cancels it. A
// held chord over another program types into the field that had the focus. A shortcut
// switched on from Settings › Dictation's switch then dictates. Under Xvfb with a session
// bus and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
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

using Keyboard = test_support::XcbKeyboard;
// The keys pressed, by their codes in the server's evdev keymap.
namespace shortcut_keys {
constexpr xcb_keycode_t control = 37, alt = 64, space = 65, escape = 9;
}

// Run before the script above: once the page reads the restored shortcut as active (its
// key grabbed), it saves the activation mode the program already has, which a test reads
// in the settings file before it presses the chord. A save writes only what changed, so
// the mode goes to toggle and back, and the file then says hold_or_tap.
constexpr std::string_view shortcut_ready_script = R"js(
for (let i = 0; i < 1200; ++i) {
  const now = await call('cmd_shortcut_status', { slot: 'dictation' });
  if (now.answer && now.answer.enabled) break;
  await new Promise((done) => setTimeout(done, 100));
}
await call('cmd_set_dictation_activation_mode', { mode: 'toggle' });
await call('cmd_set_dictation_activation_mode', { mode: 'hold_or_tap' });
)js";

// pellum-app-dev with the dictation shortcut Ctrl+Alt+Space saved, its page running
// the script above.
AppHome::Running start_program(AppHome& home, const test_support::Xvfb& x, const test_support::PulseServer& pulse,
                               std::string_view before = {}) {
  home.use_cores(1);
  EXPECT_TRUE(home.use_test_transcription(
      "[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\ndestination = \"clipboard\"\n"
      "shortcut_enabled = true\nshortcut = \"CmdOrCtrl+Alt+Space\"\n"));
  const auto path = home.root() / "shortcut.js";
  std::ofstream(path) << testing::page_call_prelude << before << shortcut_script;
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
  for (int i = 0; i < 20 && !line; ++i) {
    keyboard.key(shortcut_keys::control, true);
    keyboard.key(shortcut_keys::alt, true);
    keyboard.key(shortcut_keys::space, true);
    playing = pulse.play(speech, "micsink");
    line = testing::page_script_line(app.err, err, 4s);
    keyboard.key(shortcut_keys::space, false);
    keyboard.key(shortcut_keys::alt, false);
    keyboard.key(shortcut_keys::control, false);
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

TEST(ShortcutProgram, ATogglePressLocksTheDictationAndEscapeCancelsIt) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  // The page turns on toggle mode first, in which every press locks however long a busy
  // machine took between press and release (the hold-or-tap timing has its own tests on
  // a fake clock); the mode in the settings file says the page listens.
  auto app = start_program(home, x, pulse, "await call('cmd_set_dictation_activation_mode', { mode: 'toggle' });\n");
  ASSERT_GT(app.pid, 0);
  Keyboard keyboard(x.display());
  std::string err;
  std::optional<std::string> line;
  const auto listening = [&] {
    return testing::slurp(home.data() / "dictation-startup-debug.jsonl").find("\"listening_emitted\"") !=
           std::string::npos;
  };
  const auto page_ready = [&] {
    return testing::slurp(home.config()).find("activation_mode = \"toggle\"") != std::string::npos;
  };
  for (int i = 0; i < 120 && !line && !page_ready(); ++i) line = testing::page_script_line(app.err, err, 1s);
  ASSERT_TRUE(page_ready()) << err;
  // A press, let go once the dictation listens (a press before the restore reaches
  // nobody, so it is tried again): in toggle mode its release locks the dictation. Each
  // press is held longer than the one before, so a start a busy machine is still making
  // is not met by the next press, which would end it.
  for (int hold = 3; hold <= 96 && !line && !listening(); hold *= 2) {
    keyboard.key(shortcut_keys::control, true);
    keyboard.key(shortcut_keys::alt, true);
    keyboard.key(shortcut_keys::space, true);
    for (int w = 0; w < hold && !line && !listening(); ++w) line = testing::page_script_line(app.err, err, 1s);
    keyboard.key(shortcut_keys::space, false);
    keyboard.key(shortcut_keys::alt, false);
    keyboard.key(shortcut_keys::control, false);
  }
  // Escape, until the page has heard the end.
  for (int i = 0; i < 90 && !line; ++i) {
    keyboard.key(shortcut_keys::escape, true);
    keyboard.key(shortcut_keys::escape, false);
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

// Settings › Dictation's switch, clicked in the main window: the page's own call
// (slot, enabled, shortcut, keycode; no allowSystem) turns the saved shortcut on, and
// holding it then starts a dictation.
constexpr std::string_view switch_on_script = R"js(
const settle = (ms) => new Promise((done) => setTimeout(done, ms));
for (let i = 0; i < 300 && document.documentElement.dataset.scriptsLoaded !== 'true'; ++i) await settle(100);
// Clicked until Settings shows: the start-up wires the sidebar after the scripts load.
const view = document.getElementById('settings-view');
for (let i = 0; i < 200 && view.hidden; ++i) {
  document.getElementById('sidebar-settings').click();
  await settle(100);
}
// Settings opens at its first section: Dictation is clicked until it shows.
const panel = document.getElementById('panel-dictation');
for (let i = 0; i < 100 && panel.hidden; ++i) {
  document.getElementById('set-nav-dictation')?.click();
  await settle(100);
}
const toggle = document.getElementById('dict-shortcut-switch');
const field = document.getElementById('dict-shortcut-field');
for (let i = 0; i < 100 && !/Alt/.test(field.textContent); ++i) await settle(100);
const before = await call('cmd_shortcut_status', { slot: 'dictation' });
toggle.click();
let on = await call('cmd_shortcut_status', { slot: 'dictation' });
for (let i = 0; i < 100 && !(on.answer && on.answer.enabled); ++i) {
  await settle(100);
  on = await call('cmd_shortcut_status', { slot: 'dictation' });
}
const notice = document.getElementById('dict-status');
const switched = { before, on, checked: toggle.checked, notice: notice.hidden ? '' : notice.textContent, field: field.textContent };
)js";

TEST(ShortcutProgram, TheDictationSwitchInSettingsTurnsTheShortcutOnAndItDictates) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\ndestination = \"clipboard\"\n"
      "shortcut_enabled = false\nshortcut = \"CmdOrCtrl+Alt+Space\"\n"));
  // The dictation's script, reporting the switch's outcome beside its phases.
  std::string script(shortcut_script);
  const std::string tail = "return { status, phases, styles };";
  script.replace(script.find(tail), tail.size(), "return { switched, status, phases, styles };");
  const auto path = home.root() / "switch.js";
  std::ofstream(path) << testing::page_call_prelude << switch_on_script << script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_DEV_PAGE_SCRIPT", path.string()}});
  ASSERT_GT(app.pid, 0);
  Keyboard keyboard(x.display());
  const auto speech = pulse.speech_file("Please send the report to the team on Monday.", "speech");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  std::string err;
  std::optional<std::string> line;
  // The [dictation] section's own switch, not another section's.
  const auto switched_on = [&] {
    const std::string file = testing::slurp(home.config());
    const auto at = file.find("[dictation]\n");
    if (at == std::string::npos) return false;
    const std::string section = file.substr(at, file.find("\n[", at + 1) - at);
    return section.find("\nshortcut_enabled = true") != std::string::npos;
  };
  for (int i = 0; i < 120 && !line && !switched_on(); ++i) line = testing::page_script_line(app.err, err, 1s);
  ASSERT_TRUE(switched_on()) << err;
  for (int i = 0; i < 20 && !line; ++i) {
    keyboard.key(shortcut_keys::control, true);
    keyboard.key(shortcut_keys::alt, true);
    keyboard.key(shortcut_keys::space, true);
    playing = pulse.play(speech, "micsink");
    line = testing::page_script_line(app.err, err, 4s);
    keyboard.key(shortcut_keys::space, false);
    keyboard.key(shortcut_keys::alt, false);
    keyboard.key(shortcut_keys::control, false);
    if (!line) line = testing::page_script_line(app.err, err, 6s);
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line << err;
  const auto& switched = r["switched"];
  EXPECT_EQ(switched["before"]["answer"].value("enabled", true), false) << switched.dump();
  EXPECT_EQ(switched["on"]["answer"].value("enabled", false), true) << switched.dump() << err;
  EXPECT_EQ(switched["on"]["answer"].value("shortcut", ""), "CmdOrCtrl+Alt+Space") << switched.dump();
  EXPECT_EQ(switched["checked"], true) << switched.dump();
  EXPECT_EQ(switched["notice"].get<std::string>().find("allowSystem"), std::string::npos) << switched.dump();
  const auto phases = r["phases"].get<std::vector<std::string>>();
  ASSERT_FALSE(phases.empty()) << r.dump() << err;
  const std::vector<std::string> ends{"copied", "error", "recoverable", "cancelled"};
  EXPECT_NE(std::find(ends.begin(), ends.end(), phases.back()), ends.end()) << r.dump() << err;
}

// Held over another program: the fixture's entry had the focus when the chord went
// down, and what the model heard stands in it once the chord is let go.
TEST(ShortcutProgram, AHeldShortcutDictatesIntoTheFieldThatHadTheFocus) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::TextApp fixture{ATSPI_TEXT_APP};
  fixture.must("text entry Dear team,");
  fixture.must("focus entry");
  fixture.must("select entry 10 10");
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[dictation]\nmodel = \"test\"\nsilence_timeout_ms = 1000\n"
                                          "shortcut_enabled = true\nshortcut = \"CmdOrCtrl+Alt+Space\"\n",
                                          2));
  const auto path = home.root() / "shortcut.js";
  std::ofstream(path) << testing::page_call_prelude << shortcut_ready_script << shortcut_script;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_DEV_PAGE_SCRIPT", path.string()}});
  ASSERT_GT(app.pid, 0);
  Keyboard keyboard(desktop.display());
  const auto speech = pulse.speech_file("We will ship the export fix on Friday.", "speech");
  const auto listening = [&] {
    return testing::slurp(home.data() / "dictation-startup-debug.jsonl").find("\"listening_emitted\"") !=
           std::string::npos;
  };
  const auto shortcut_ready = [&] {
    return testing::slurp(home.config()).find("activation_mode = \"hold_or_tap\"") != std::string::npos;
  };
  std::unique_ptr<test_support::BackgroundProgram> playing;
  std::string err;
  std::optional<std::string> line;
  // The chord is pressed once the key is grabbed, so the press is the program's: a press
  // let go before the dictation listened would stop it with nothing heard.
  for (int i = 0; i < 120 && !line && !shortcut_ready(); ++i) line = testing::page_script_line(app.err, err, 1s);
  ASSERT_TRUE(shortcut_ready()) << err;
  // The program's window took the keyboard when it opened: the fixture takes it back.
  fixture.must("focus entry");
  keyboard.key(shortcut_keys::control, true);
  keyboard.key(shortcut_keys::alt, true);
  keyboard.key(shortcut_keys::space, true);
  // Held until the dictation listens, however long a busy machine takes to start it.
  for (int i = 0; i < 120 && !line && !listening(); ++i) line = testing::page_script_line(app.err, err, 1s);
  EXPECT_TRUE(listening()) << err;
  if (listening()) {
    playing = pulse.play(speech, "micsink");
    playing->wait();
  }
  keyboard.key(shortcut_keys::space, false);
  keyboard.key(shortcut_keys::alt, false);
  keyboard.key(shortcut_keys::control, false);
  if (!line) line = testing::page_script_line(app.err, err, 120s);
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line << err;
  const auto phases = r["phases"].get<std::vector<std::string>>();
  ASSERT_FALSE(phases.empty()) << r.dump() << err;
  EXPECT_EQ(phases.back(), "typed") << r.dump() << err;
  const auto styles = r["styles"];
  ASSERT_FALSE(styles.empty()) << r.dump();
  EXPECT_EQ(styles[0], "hold") << r.dump();
  const auto history = nlohmann::json::parse(testing::slurp(home.data() / "dictation-history.json"), nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history.dump() << err;
  const std::string text = history[0].value("cleanedText", "");
  ASSERT_FALSE(text.empty()) << history.dump();
  EXPECT_EQ(history[0]["insertion"].value("outcome", ""), "typed") << history.dump();
  EXPECT_EQ(fixture.text_of("entry"), "Dear team," + text) << history.dump();
}

}  // namespace
}  // namespace orvane::desktop_app
