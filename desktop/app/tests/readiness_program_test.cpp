// The real `pellum-app-dev` answers the Readiness Center from the main window: on a
// private sound server, with the recorder helper where the build put it, the inventory's
// call capture row and the call capture permission row are ready and both sides of a
// call can be recorded; the settings-pane link is refused and an idle program may restart; a
// permission read asked while another runs is waited for by the pages' reader. Under
// Xvfb with a session bus. And the release `pellum-app` of an installation whose recorder
// helper is there but fails its self-test does not call call capture ready, read from
// the console's Readiness Center as a user opens it.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "installed_tree.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::readiness_program_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppHome;

constexpr std::string_view readiness_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
for (let i = 0; i < 200 && document.documentElement.dataset.scriptsLoaded !== 'true'; ++i) await wait(100);
const inventory = await call('cmd_permission_center', {});
// A read asked while the page's own runs (its dictation check reads the same rows) is
// refused with "Retry in a moment", as the page itself would then be told.
let rows = await call('cmd_macos_permission_rows', {});
for (let i = 0; i < 100 && String(rows.error || '').includes('Retry in a moment'); ++i) {
  await wait(100);
  rows = await call('cmd_macos_permission_rows', {});
}
return {
  inventory,
  rows,
  plan: await call('cmd_live_capture_plan', {}),
  settings: await call('cmd_open_system_settings',
                       { url: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone' }),
  safety: await call('cmd_permission_restart_safety', {}),
};
)js";

TEST(ReadinessProgram, TheMainWindowReadsTheReadinessCenterFromTheProgram) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  // The program where the build put it finds the recorder helper where the build put it.
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, readiness_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                                   {"PULSE_SERVER", pulse.server()},
                                                   {"PELLUM_DEV_MAIN_PAGE", "index.html"}});
  ASSERT_TRUE(report.is_object()) << err;

  const json inventory = report["inventory"].value("answer", json());
  ASSERT_EQ(inventory.size(), 8U) << report.dump();
  EXPECT_EQ(inventory[3], (json{{"label", "Call capture"},
                                {"state", "ready"},
                                {"detail",
                                 "Native call capture backend is available via sysrec. Call capture (PulseAudio "
                                 "monitor) is reported separately."},
                                {"optional", true}}));
  EXPECT_EQ(inventory[6]["state"], "ready") << inventory[6];

  const json rows = report["rows"].value("answer", json());
  ASSERT_TRUE(rows.is_array()) << report.dump();
  ASSERT_GE(rows.size(), 2U);
  EXPECT_EQ(rows[1]["label"], "Call capture (PulseAudio monitor)");
  EXPECT_EQ(rows[1]["status"], "granted") << "the null sink's monitor is there";

  EXPECT_EQ(report["plan"], (json{{"answer", {{"bothSides", true}, {"reason", nullptr}}}})) << report.dump();
  // The refusal reaches the page as its catalogue sentence.
  EXPECT_EQ(report["settings"].value("error", std::string()),
            "Pellum couldn’t open your system settings. Open them from your desktop’s menu, then choose Privacy.")
      << report.dump();
  EXPECT_EQ(report["safety"]["answer"].value("status", ""), "allowed") << report.dump();
}

// Two permission reads at once: the program refuses the second while the first runs, and
// the pages' check reader knows that refusal for a check still running, so three of its
// reads at once all answer the rows.
constexpr std::string_view busy_script = R"js(
const rows = () => window.pellumShell.invoke('cmd_macos_permission_rows', {});
let refusal = null;
for (let i = 0; i < 50 && !refusal; ++i) {
  const both = await Promise.allSettled([rows(), rows()]);
  const refused = both.find((r) => r.status === 'rejected');
  if (refused) refusal = refused.reason;
}
const { readCheck, stillChecking } = await import('./scripts/checks.js');
const read = await Promise.allSettled([1, 2, 3].map(() => readCheck('cmd_macos_permission_rows')));
return {
  refusal,
  stillChecking: refusal !== null && stillChecking(refusal),
  read: read.map((r) => (r.status === 'fulfilled' && Array.isArray(r.value) ? 'rows' : String(JSON.stringify(r.reason)))),
};
)js";

TEST(ReadinessProgram, ThePagesWaitForAPermissionCheckStillRunning) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, busy_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                                   {"PULSE_SERVER", pulse.server()},
                                                   {"PELLUM_DEV_MAIN_PAGE", "index.html"}});
  ASSERT_TRUE(report.is_object()) << err;
  ASSERT_FALSE(report["refusal"].is_null()) << "no two reads ever met: " << report.dump();
  EXPECT_TRUE(report["stillChecking"]) << report.dump();
  EXPECT_EQ(report["read"], (json{"rows", "rows", "rows"})) << report.dump();
}

// The helper `make install` put in place, still an executable file, but one that starts
// and exits without the recorder's self-test: the Readiness Center's call capture row
// asks the helper to answer, so it says the recorder failed its check, where the file
// alone would have read "available via sysrec".
TEST(ReadinessProgram, AnInstalledRecorderThatFailsItsSelfTestIsNotCallCaptureReady) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  using namespace std::chrono_literals;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::PulseServer pulse;  // its null sink's monitor: only the helper can fail the row
  AppHome home;
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  const fs::path sysrec = home.root() / "prefix/libexec/pellum/sysrec";
  ASSERT_TRUE(fs::is_regular_file(sysrec));
  std::ofstream(sysrec, std::ios::trunc) << "#!/bin/sh\nexit 0\n";
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";

  auto app = home.start(tree.app.c_str(), {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  // File › Open Console, then its Readiness chip (the Coach's first-run card put off);
  // each press is given the time a loaded machine takes to check.
  const std::string failed = "The call recorder sysrec did not pass its self-test. Reinstall Pellum to record calls.";
  const std::string ready = "Native call capture backend is available via sysrec.";
  std::string words;
  const bool read = testing::act_until(
      [&] {
        (void)testing::press_accessible_id(app.pid, "app-open-console");
        (void)testing::press_named_in(app.pid, "Pellum Console", "Not now");
        (void)testing::press_id(app.pid, "readiness-chip");
      },
      [&] {
        words = testing::accessible_words(app.pid);
        return words.find(failed) != std::string::npos || words.find(ready) != std::string::npos;
      },
      180s);
  ASSERT_TRUE(read) << "no call capture card to read; the program shows: " << words;
  EXPECT_NE(words.find(failed), std::string::npos) << words;
  EXPECT_EQ(words.find(ready), std::string::npos) << words;
}

}  // namespace
}  // namespace orvane::desktop_app::readiness_program_test
