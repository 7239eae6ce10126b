// The real `pellum-app-dev` grabs the palette's saved shortcut at start, and the settings
// page's change to a key another client of the private X server holds is refused with
// the running shortcut and the settings file left as they were. The main window's
// Settings switches the quick-thought key on and chooses another, with its own controls
// and the arguments they send, and that key then starts a quick thought; the release
// program's Settings refuses it the key the selected-text command watches. Under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view palette_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
let before = await call('cmd_palette_settings');
const until = Date.now() + 20000;
while (Date.now() < until && !(before.answer && before.answer.enabled)) {
  await wait(100);
  before = await call('cmd_palette_settings');
}
const taken = await call('cmd_set_palette_shortcut', { enabled: true, shortcut: 'CmdOrCtrl+Shift+O' });
const after = await call('cmd_palette_settings');
return { before, taken, after };
)js";

TEST(ShortcutSettingsProgram, AKeyAnotherClientHoldsLeavesThePaletteShortcutAsItWas) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  test_support::XcbKeyboard other(x.display());
  // Ctrl+Shift+O (evdev keycode 32), held by another client before the program starts.
  constexpr xcb_keycode_t o = 32;
  ASSERT_TRUE(other.grab(o, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  AppHome home;
  home.use_cores(1);
  const std::string saved = "[palette]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+K\"\n";
  std::filesystem::create_directories(home.config().parent_path());
  std::ofstream(home.config()) << saved;
  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, palette_script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_TRUE(run.report.is_object()) << run.err;
  const auto& r = run.report;
  EXPECT_EQ(r["before"]["answer"]["enabled"], true) << r.dump() << run.err;
  EXPECT_EQ(r["before"]["answer"]["shortcut"], "CmdOrCtrl+Shift+K") << r.dump();
  const std::string refusal = r["taken"].value("error", "");
  EXPECT_NE(refusal.find("Could not register CmdOrCtrl+Shift+O. Another app may already be using it."),
            std::string::npos)
      << r.dump();
  EXPECT_EQ(r["after"]["answer"], r["before"]["answer"]) << r.dump();
  // The start's own migrations may add sections; the palette's stays as saved.
  const std::string file = testing::slurp(home.config());
  EXPECT_TRUE(file.starts_with(saved)) << file;
  EXPECT_EQ(file.find("CmdOrCtrl+Shift+O"), std::string::npos) << file;
}


// Settings › General › Shortcuts as a person uses it: the quick-thought switch clicked,
// then Ctrl+Shift+J chosen in its list; the page's own handlers make the calls.
constexpr std::string_view quick_thought_settings_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
for (let i = 0; i < 300 && document.documentElement.dataset.scriptsLoaded !== 'true'; ++i) await wait(100);
// Settings from the sidebar, then its General section, as clicks.
// Clicked until Settings shows: the start-up wires the sidebar after the scripts load.
const view = document.getElementById('settings-view');
for (let i = 0; i < 200 && view.hidden; ++i) {
  document.getElementById('sidebar-settings').click();
  await wait(100);
}
// Settings opens at its first section: General is clicked until it shows.
const panel = document.getElementById('panel-general');
for (let i = 0; i < 100 && panel.hidden; ++i) {
  document.getElementById('set-nav-general')?.click();
  await wait(100);
}
const toggle = document.getElementById('set-quick-thought-switch');
const keys = document.getElementById('set-quick-thought-keys');
for (let i = 0; i < 200 && keys.options.length < 3; ++i) await wait(100);
const before = await call('cmd_global_hotkey_settings');
const read = async (done) => {
  let now = await call('cmd_global_hotkey_settings');
  for (let i = 0; i < 100 && !done(now.answer || {}); ++i) {
    await wait(100);
    now = await call('cmd_global_hotkey_settings');
  }
  return now;
};
toggle.click();
const on = await read((a) => a.enabled);
for (let i = 0; i < 100 && toggle.disabled; ++i) await wait(100);
keys.value = 'CmdOrCtrl+Shift+J';
keys.dispatchEvent(new Event('change'));
const chosen = await read((a) => a.shortcut === 'CmdOrCtrl+Shift+J');
for (let i = 0; i < 100 && toggle.disabled; ++i) await wait(100);
const line = document.getElementById('set-keys-status');
return { before, on, chosen, checked: toggle.checked, shown: keys.value, line: line.hidden ? '' : line.textContent };
)js";

TEST(ShortcutSettingsProgram, TheQuickThoughtKeySwitchedOnAndChosenInSettingsStartsAQuickThought) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  // The quit below waits for the quick thought's transcription, which nothing here reads:
  // a model whose noise ends quickly keeps that wait short on a busy machine.
  ASSERT_TRUE(
      home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n", 0, 64));
  const auto script = home.root() / "keys.js";
  std::ofstream(script) << testing::page_call_prelude << quick_thought_settings_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  std::string err;
  const auto line = testing::page_script_line(app.err, err, 120s);
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line << err;
  EXPECT_EQ(r["before"]["answer"]["enabled"], false) << r.dump();
  EXPECT_EQ(r["on"]["answer"]["enabled"], true) << r.dump() << err;
  EXPECT_EQ(r["on"]["answer"]["shortcut"], "CmdOrCtrl+Shift+M") << r.dump();
  EXPECT_EQ(r["chosen"]["answer"]["enabled"], true) << r.dump();
  EXPECT_EQ(r["chosen"]["answer"]["shortcut"], "CmdOrCtrl+Shift+J") << r.dump();
  EXPECT_EQ(r["checked"], true) << r.dump();
  EXPECT_EQ(r["shown"], "CmdOrCtrl+Shift+J") << r.dump();
  EXPECT_EQ(r["line"], "") << r.dump();
  const std::string file = testing::slurp(home.config());
  EXPECT_NE(file.find("shortcut = \"CmdOrCtrl+Shift+J\""), std::string::npos) << file;

  // The chosen key now starts a quick thought, wherever the keyboard is.
  test_support::XcbKeyboard keyboard(x.display());
  const xcb_keycode_t control = keyboard.keycode(0xffe3), shift = keyboard.keycode(0xffe1), j = keyboard.keycode('j');
  const auto recording = [&] { return std::filesystem::exists(home.data() / "recording-start.txt"); };
  // The key is a switch: pressed again only after a patience that grows, never over a
  // start a busy machine is still making.
  const bool started = testing::act_until(
      [&] {
        keyboard.key(control, true);
        keyboard.key(shift, true);
        keyboard.key(j, true);
        keyboard.key(j, false);
        keyboard.key(shift, false);
        keyboard.key(control, false);
      },
      recording);
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  EXPECT_TRUE(started) << err;
}

// The key the selected-text command watches is refused to the quick-thought slot from the
// release program's Settings, as a keyboard user chooses it there: that command's watch
// sees the key whatever else holds it, so one press would act twice. The running key and
// the settings file stay as they were.
TEST(ShortcutSettingsProgram, SettingsRefusesTheQuickThoughtTheKeyTheSelectedTextCommandWatches) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  home.use_cores(1);
  std::filesystem::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n"
                               << "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n"
                               << "[voice_live]\ncommand_rewrite_shortcut = \"CmdOrCtrl+Shift+J\"\n";
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));
  const std::string keys = "set-quick-thought-keys";
  // Settings from the menu bar once the welcome, which may come late, is put off, and its
  // General section, whose quick-thought list holds the key's choices.
  ASSERT_TRUE(testing::act_until(
      [&] {
        (void)testing::press_accessible_named(app.pid, "Later");
        (void)testing::press_accessible_id(app.pid, "app-open-settings");
      },
      [&] { return !testing::words_of_id(app.pid, "set-nav-general").empty(); }))
      << testing::accessible_words(app.pid);
  ASSERT_TRUE(testing::act_until(
      [&] { (void)testing::press_id(app.pid, "set-nav-general"); },
      [&] { return testing::words_of_id(app.pid, keys).find("Ctrl + Shift + J") != std::string::npos; }))
      << testing::words_of_id(app.pid, keys);
  // The next choice, Ctrl+Shift+J, from the keyboard in the focused list.
  const std::string refusal =
      "Ctrl+Shift+J is already used by the selected-text command. Choose a different shortcut.";
  const auto said = [&] { return testing::words_of_id(app.pid, "set-keys-status"); };
  EXPECT_TRUE(testing::act_until(
      [&] {
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        if (testing::wait_for([&] { return testing::focused_id(app.pid, keys, true); }, 5s)) x.chord({0xff54});
      },
      [&] { return said().find(refusal) != std::string::npos; }))
      << said();
  const std::string file = testing::slurp(home.config());
  EXPECT_NE(file.find("\nshortcut = \"CmdOrCtrl+Shift+M\""), std::string::npos) << file;
  EXPECT_EQ(file.find("\nshortcut = \"CmdOrCtrl+Shift+J\""), std::string::npos) << file;
}

}  // namespace
}  // namespace orvane::desktop_app
