// The update rows as the program binds them, called through the dispatcher: the pages'
// check is bound and answers with the updater's reason in this build (no feed is
// configured), the install rows are still owed. The popover is the page that asks.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"
#include "rows.hpp"

namespace orvane::desktop_app::update_rows {
namespace {

namespace dd = desktop_dispatch;

TEST(UpdateRows, ThePagesCheckIsBoundAndTheInstallIsNot) {
  test_support::TempDir dir;
  StartedApp app{"com.pellum.desktop", {"pellum-app"}, dir.path(), false, {},
                 desktop::make_managed_values(desktop::make_app_state({}, {}, {})),
                 desktop_assets::build_app_context()};
  const desktop::setup::SetupServices setup;
  const desktop::main::EventServices events;
  dd::Rows rows;
  bind_program_rows(rows, RowServices{[] { return nullptr; }, app, setup, events});
  const auto unbound = rows.unbound();
  auto owed = [&](std::string_view name) { return std::ranges::find(unbound, name) != unbound.end(); };
  EXPECT_FALSE(owed("cmd_check_for_updates"));
  for (const char* name : {"cmd_install_update", "cmd_cancel_update_install", "cmd_debug_simulate_update"})
    EXPECT_TRUE(owed(name)) << name;

  dd::Managed managed;
  managed.manage(app.managed.state);
  desktop_test_support::FakeInvoke invoke(rows, dd::Grants::built_in(), managed);
  const dd::Answer answer = invoke.answer("cmd_check_for_updates", nlohmann::json::object(), "menubar");
  ASSERT_FALSE(answer.ok) << answer.json;
  const auto error = nlohmann::json::parse(answer.json);
  EXPECT_EQ(error["code"], "update.check_failed") << answer.json;
  EXPECT_EQ(error["detail"], "no update endpoint configured") << answer.json;
}

}  // namespace
}  // namespace orvane::desktop_app::update_rows
