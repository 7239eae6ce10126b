// The real `pellum-app-dev` answers the About card's command-line tool rows and the
// connector settings' list through the bridge: a page script (the development build's
// test hook) asks for the install state, snoozes the offer and lists the AI
// applications. Under Xvfb with a session bus.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::cli_program_test {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;

constexpr std::string_view cli_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
for (let i = 0; i < 200 && document.documentElement.dataset.scriptsLoaded !== 'true'; ++i) await wait(100);
return {
  state: await call('cmd_cli_install_state', {}),
  snooze: await call('cmd_cli_snooze', { request: { days: 7 } }),
  recheck: await call('cmd_cli_recheck', {}),
  apps: await call('cmd_pellum_ai_apps', {}),
  selection: await call('cmd_pellum_mcp_selection', {}),
};
)js";

TEST(CliProgram, TheAboutCardAndTheConnectorListAreAnsweredByTheProgram) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  // A login shell that finds nothing, so the answer does not depend on this machine.
  const fs::path shell = test_support::write_script(home.root() / "shells/bash", "exit 0");
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, cli_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                                   {"SHELL", shell.string()},
                                                   {"PATH", "/usr/bin:/bin"},
                                                   {"PELLUM_DEV_MAIN_PAGE", "index.html"}});
  ASSERT_TRUE(report.is_object()) << err;

  const auto& state = report["state"]["answer"];
  EXPECT_EQ(state.value("bundle_id", ""), "com.pellum.desktop.dev") << report.dump();
  EXPECT_EQ(state.value("shell", ""), "bash") << report.dump();
  EXPECT_EQ(state.value("install_method", ""), "none") << report.dump();
  EXPECT_EQ(state.value("translocated", true), false);
  EXPECT_EQ(state["app_macos_dir"], fs::path(PELLUM_APP_DEV_BINARY).parent_path().string());
  ASSERT_TRUE(report["snooze"]["answer"].is_number()) << report.dump();
  EXPECT_EQ(report["recheck"]["answer"].value("snoozed", false), true) << report.dump();
  EXPECT_EQ(report["recheck"]["answer"]["snooze_until_ms"], report["snooze"]["answer"]);

  const auto& apps = report["apps"]["answer"];
  // The connector is the `pellum` the program ships with, where the build put it.
  EXPECT_EQ(apps.value("server_ready", false), true) << report.dump();
  EXPECT_EQ(apps.value("server_path", ""), PELLUM_BINARY) << report.dump();
  EXPECT_EQ(apps["apps"].size(), 4u) << report.dump();
  EXPECT_EQ(report["selection"], (nlohmann::json{{"answer", nlohmann::json::array()}})) << report.dump();
}

}  // namespace
}  // namespace orvane::desktop_app::cli_program_test
