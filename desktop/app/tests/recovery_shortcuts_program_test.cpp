// The real `pellum-app-dev` grabs its saved paste-last and recent-dictations shortcuts at
// start. With recent dictations' keys held by another client of the private X server, both stay
// off (the grab already made is released again), the page reads the refusal and each
// status says so; pressing paste last's keys delivers the newest dictation. Under Xvfb
// with a session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;

constexpr std::string_view refusal_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
let error = await call('cmd_dictation_shortcut_error');
const until = Date.now() + 30000;
while (Date.now() < until && error.answer == null) {
  await wait(100);
  error = await call('cmd_dictation_shortcut_error');
}
const paste = await call('cmd_shortcut_status', { slot: 'dictation_paste_last' });
const history = await call('cmd_shortcut_status', { slot: 'dictation_history' });
return { error, paste, history };
)js";

// Another client of the server, grabbing keys on the root window as a program would.
using Grabber = test_support::XcbKeyboard;
// The keys pressed, by their codes in the server's evdev keymap; Ctrl+Alt.
namespace recovery_keys {
constexpr xcb_keycode_t control = 37, alt = 64, v = 55, d = 40;
constexpr std::uint16_t ctrl_alt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
}

constexpr std::string_view press_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const insertions = [];
await window.pellumShell.listen('dictation:insertion', (e) => insertions.push(e.payload));
const status = await call('cmd_shortcut_status', { slot: 'dictation_paste_last' });
const until = Date.now() + 60000;
while (Date.now() < until && insertions.length === 0) await wait(100);
return { status, insertion: insertions[0] || null };
)js";

TEST(RecoveryShortcutsProgram, KeysHeldElsewhereLeaveBothOffAndThePageReadsWhy) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  ASSERT_TRUE(home.use_test_transcription(
      "[dictation.experience]\npaste_last_enabled = true\npaste_last_shortcut = \"CmdOrCtrl+Alt+V\"\n"
      "history_shortcut_enabled = true\nhistory_shortcut = \"CmdOrCtrl+Alt+D\"\n"));
  // Recent dictations' keys, which come second: paste last's grab is made and released.
  Grabber other(x.display());
  ASSERT_TRUE(other.grab(recovery_keys::d, recovery_keys::ctrl_alt));

  const auto path = home.root() / "refusal.js";
  std::ofstream(path) << testing::page_call_prelude << refusal_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_DEV_PAGE_SCRIPT", path.string()}});
  ASSERT_GT(app.pid, 0);
  std::string err;
  const auto line = testing::page_script_line(app.err, err, std::chrono::seconds(60));
  // While the program still runs, paste last's keys are free again.
  const bool released = other.grab(recovery_keys::v, recovery_keys::ctrl_alt);
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line << err;
  const std::string error = r["error"].value("answer", "");
  EXPECT_TRUE(error.starts_with("Paste Last and Recent Dictations shortcuts are off: Could not register shortcut: "))
      << r.dump() << err;
  for (const auto* slot : {"paste", "history"}) {
    const auto& status = r[slot]["answer"];
    EXPECT_FALSE(status.value("enabled", true)) << r.dump();
    EXPECT_EQ(status.value("message", ""), "Off: " + error + " Turn it on to try again.") << r.dump();
  }
  EXPECT_TRUE(released);
}

// Pressing paste last's keys through another client delivers the newest dictation; with
// no window of another program to reach it is copied, and the page hears the outcome.
TEST(RecoveryShortcutsProgram, PasteLastsKeysDeliverTheNewestDictation) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  ASSERT_TRUE(home.use_test_transcription(
      "[dictation.experience]\npaste_last_enabled = true\npaste_last_shortcut = \"CmdOrCtrl+Alt+V\"\n"));
  {
    test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    dictation::dictation_memory::DictationMemoryRecord fields;
    fields.cleaned_text = "Ship it Friday.";
    ASSERT_TRUE(dictation::dictation_memory::append_record(dictation::dictation_memory::new_record(fields)));
  }
  const auto path = home.root() / "press.js";
  std::ofstream(path) << testing::page_call_prelude << press_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_DEV_PAGE_SCRIPT", path.string()}});
  ASSERT_GT(app.pid, 0);
  Grabber keyboard(x.display());
  std::string err;
  std::optional<std::string> line;
  // A press before the page listens is heard by nobody: pressed again until it reports.
  for (int i = 0; i < 30 && !line; ++i) {
    keyboard.key(recovery_keys::control, true);
    keyboard.key(recovery_keys::alt, true);
    keyboard.key(recovery_keys::v, true);
    keyboard.key(recovery_keys::v, false);
    keyboard.key(recovery_keys::alt, false);
    keyboard.key(recovery_keys::control, false);
    line = testing::page_script_line(app.err, err, std::chrono::seconds(2));
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto r = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *line << err;
  EXPECT_TRUE(r["status"]["answer"].value("enabled", false)) << r.dump();
  ASSERT_TRUE(r["insertion"].is_object()) << r.dump() << err;
  // Nothing of another program was in front to type into: the text is on the clipboard.
  EXPECT_EQ(r["insertion"].value("delivery", ""), "clipboard") << r.dump();
  EXPECT_NE(r["insertion"].value("outcome", ""), "typed") << r.dump();
}

}  // namespace
}  // namespace orvane::desktop_app
