// The update rows as the program binds them, called through the dispatcher: the pages'
// check answers with the updater's reason in this build (no feed is configured), the
// install answers through its published record, what's new reads the data directory
// and a release build refuses the simulation.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"
#include "rows.hpp"

namespace orvane::desktop_app::update_rows {
namespace {

namespace dd = desktop_dispatch;

TEST(UpdateRows, EveryUpdateRowIsBoundAndAnswers) {
  test_support::TempDir dir;
  StartedApp app{"com.pellum.desktop",
                 {"pellum-app"},
                 dir.path(),
                 false,
                 {},
                 desktop_state::make_managed_values(desktop_state::make_app_state({}, {}, {})),
                 desktop_assets::build_app_context()};
  const desktop_main::setup::SetupServices setup;
  const desktop_windows::main::EventServices events;
  dd::Rows rows;
  bind_program_rows(rows, RowServices{[] { return nullptr; }, app, setup, events});
  const auto unbound = rows.unbound();
  auto owed = [&](std::string_view name) { return std::ranges::find(unbound, name) != unbound.end(); };
  for (const char* name : {"cmd_check_for_updates", "cmd_install_update", "cmd_cancel_update_install",
                           "cmd_debug_simulate_update", "cmd_check_whats_new", "cmd_get_whats_new",
                           "cmd_dismiss_whats_new"})
    EXPECT_FALSE(owed(name)) << name;

  dd::Managed managed;
  managed.manage(app.managed.state);
  desktop_test_support::FakeInvoke invoke(rows, dd::Grants::built_in(), managed);
  const dd::Answer answer = invoke.answer("cmd_check_for_updates", nlohmann::json::object(), "menubar");
  ASSERT_FALSE(answer.ok) << answer.json;
  const auto error = nlohmann::json::parse(answer.json);
  EXPECT_EQ(error["code"], "update.check_failed") << answer.json;
  EXPECT_EQ(error["detail"], "no update endpoint configured") << answer.json;

  const dd::Answer cancel = invoke.answer("cmd_cancel_update_install", nlohmann::json::object(), "main");
  EXPECT_FALSE(cancel.ok);
  EXPECT_NE(cancel.json.find("No update is currently in progress."), std::string::npos) << cancel.json;

  const dd::Answer simulate =
      invoke.answer("cmd_debug_simulate_update", nlohmann::json{{"scenario", "ready"}}, "main");
  EXPECT_FALSE(simulate.ok);
  EXPECT_NE(simulate.json.find("only available in pellum-app-dev"), std::string::npos) << simulate.json;

  const dd::Answer first = invoke.answer("cmd_check_whats_new", nlohmann::json::object(), "main");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(nlohmann::json::parse(first.json), nlohmann::json::parse(R"({"show":false})"));
  const dd::Answer notes = invoke.answer("cmd_get_whats_new", nlohmann::json::object(), "main");
  ASSERT_TRUE(notes.ok) << notes.json;
  EXPECT_EQ(nlohmann::json::parse(notes.json)["previousVersion"], PELLUM_TEST_VERSION) << "the first check recorded it";
}

}  // namespace
}  // namespace orvane::desktop_app::update_rows
