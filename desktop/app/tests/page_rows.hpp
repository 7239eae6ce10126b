// The release program's rows as `enter_shell` binds them, over an in-memory shell, and the
// table of the rows the pages call with the arguments they send (PAGE_ROW_CALLS, read from
// the pages by scripts/page-row-calls at every build that changes one): what the page
// contract tests hold the pages and their rows to.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app_context.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_shell/webviews.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"
#include "rows.hpp"
#include "shell_entry.hpp"

namespace orvane::desktop_app::testing {

inline StartedApp release_app() {
  auto context = create_app_context("com.pellum.desktop");
  EXPECT_TRUE(context) << context.error();
  const config::Config config;
  return StartedApp{"com.pellum.desktop",
                    {},
                    base::data_dir(),
                    false,
                    config,
                    desktop_state::make_managed_values(desktop_state::make_app_state(config, config, {})),
                    context ? std::move(*context) : desktop_assets::AppContext{}};
}

inline nlohmann::json page_calls() {
  std::ifstream in(PAGE_ROW_CALLS);
  EXPECT_TRUE(in) << PAGE_ROW_CALLS;
  return nlohmann::json::parse(in, nullptr, false);
}

struct ReleaseRows : ::testing::Test {
  test_support::TempDir autostart;
  desktop_test_support::FakeShell shell;
  StartedApp app = release_app();
  desktop_main::setup::AutostartLoginItem login_item{autostart.path(), "/usr/bin/pellum-app"};
  std::unique_ptr<Composition> program =
      compose_program(app, &login_item, [this] { return &shell; }, [] { return nullptr; });
  desktop_dispatch::Rows table;
  desktop_dispatch::Managed managed;

  ReleaseRows() {
    desktop_shell::bind_webview_commands(table, std::make_shared<desktop_shell::WebviewTables>());
    bind_program_rows(table, *program->rows);
    managed.manage(app.managed.state);
    managed.manage(app.managed.shortcuts);
    managed.manage(app.managed.import_selection);
    managed.manage(app.managed.mobile_watcher);
  }
};

}  // namespace orvane::desktop_app::testing
