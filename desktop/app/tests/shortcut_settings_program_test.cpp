// The real `pellum-app-dev` grabs the palette's saved shortcut at start, and the settings
// page's change to a key another client of the private X server holds is refused with
// the running shortcut and the settings file left as they were. Under Xvfb.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;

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

}  // namespace
}  // namespace orvane::desktop_app
