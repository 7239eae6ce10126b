// The command-line tool's and the AI applications' rows as the program binds them,
// called the way the About card and the connector settings call them, in the test's home.
#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"
#include "rows.hpp"
#include "services.hpp"

namespace orvane::desktop_app {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;

struct CliProgram {
  StartedApp app;
  ShellAccess access = [] { return nullptr; };
  desktop_main::setup::SetupServices setup;
  desktop_windows::main::EventServices events;
  dd::Rows rows;
  dd::Managed managed;
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_cli_install_state","cmd_cli_recheck","cmd_cli_snooze",)"
      R"("cmd_cli_setup_run","cmd_pellum_ai_apps","cmd_pellum_ai_app_preview","cmd_pellum_mcp_selection"]}})");
  std::unique_ptr<FakeInvoke> invoke;

  CliProgram() {
    app.identifier = "com.pellum.desktop.dev";
    app.context.settings.version = "0.30.6";
    app.managed = desktop_state::make_managed_values(desktop_state::AppState{});
    bind_program_rows(rows, RowServices{access, app, setup, events});
    invoke = std::make_unique<FakeInvoke>(rows, grants, managed);
  }

  dd::Answer call(const std::string& name, nlohmann::json payload) {
    auto pending = invoke->start(name, std::move(payload));
    const bool answered = invoke->loop().run_until([&] { return !FakeInvoke::snapshot(pending).empty(); },
                                                   std::chrono::seconds(30));
    if (!answered) return {false, "no answer"};
    return FakeInvoke::snapshot(pending).front().answer;
  }
};

TEST(CliRows, TheAboutCardAndTheConnectorSettingsAreAnswered) {
  test_support::TempDir tmp;
  const fs::path shell = test_support::write_script(tmp / "bash", "exit 0");
  test_support::ScopedEnv shell_env{"SHELL", shell.string()};
  test_support::ScopedEnv path{"PATH", "/usr/bin:/bin"};  // no `pellum` of this machine's
  test_support::ScopedEnv selection{"PELLUM_MCP_SELECTION", (tmp / "mcp-selection.json").string()};
  CliProgram p;

  const auto report = p.call("cmd_cli_install_state", nlohmann::json::object());
  ASSERT_TRUE(report.ok) << report.json;
  const auto tree = nlohmann::json::parse(report.json);
  EXPECT_EQ(tree["app_version"], "0.30.6");
  EXPECT_EQ(tree["bundle_id"], "com.pellum.desktop.dev");
  EXPECT_EQ(tree["shell"], "bash");
  EXPECT_EQ(tree["install_method"], "none");
  EXPECT_EQ(tree["snoozed"], false);

  const auto snoozed = p.call("cmd_cli_snooze", {{"request", {{"days", 7}}}});
  ASSERT_TRUE(snoozed.ok) << snoozed.json;
  const auto again = nlohmann::json::parse(p.call("cmd_cli_recheck", nlohmann::json::object()).json);
  EXPECT_EQ(again["snoozed"], true);
  EXPECT_EQ(again["snooze_until_ms"].dump(), snoozed.json);

  // The test program runs in the build folder: the connector is the `pellum` the build made.
  const auto apps = p.call("cmd_pellum_ai_apps", nlohmann::json::object());
  ASSERT_TRUE(apps.ok) << apps.json;
  EXPECT_EQ(nlohmann::json::parse(apps.json)["server_ready"], true);
  EXPECT_EQ(nlohmann::json::parse(apps.json)["server_path"], PELLUM_BINARY);
  const auto preview = p.call("cmd_pellum_ai_app_preview", {{"app", "cursor"}});
  ASSERT_TRUE(preview.ok) << preview.json;
  const auto entry = nlohmann::json::parse(nlohmann::json::parse(preview.json).value("entry", "{}"));
  EXPECT_EQ(entry["pellum"]["command"], PELLUM_BINARY) << preview.json;
  EXPECT_EQ(p.call("cmd_pellum_mcp_selection", nlohmann::json::object()), (dd::Answer{true, "[]"}));
}

}  // namespace
}  // namespace orvane::desktop_app
