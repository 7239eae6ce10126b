// The logo rows, called as a page calls them (through the dispatcher,
// each in its mode), in a data directory and settings file of the test's own.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/desktop_accounts/logo_rows.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_accounts::org_icons {
namespace {

namespace dd = desktop_dispatch;
using test_support::ScopedEnv;
using test_support::TempDir;

// Every command granted to the main window, as the harness of the dispatcher grants them.
dd::Grants all_to_main() {
  std::string names;
  for (const auto& entry : dd::command_table())
    names += (names.empty() ? "\"" : ",\"") + std::string(entry.name) + "\"";
  return *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":[)" + names + "]}}");
}

class LogoRows : public ::testing::Test {
 protected:
  void SetUp() override { bind_logo_rows(rows_, desktop_state::Settings::program()); }

  std::string answer(std::string name, nlohmann::json payload, bool ok = true) {
    desktop_test_support::FakeInvoke invoke(rows_, grants_, managed_);
    const auto got = invoke.answer(std::move(name), dd::Payload(std::move(payload)));
    EXPECT_EQ(got.ok, ok) << got.json;
    return got.json;
  }

  TempDir home_;
  ScopedEnv data_{"ORVANE_DATA_DIR", (home_ / "data").string()};
  ScopedEnv config_{"ORVANE_CONFIG_PATH", (home_ / "config.toml").string()};
  dd::Rows rows_;
  dd::Grants grants_ = all_to_main();
  dd::Managed managed_;
};

TEST_F(LogoRows, AnswerAsAPageCallsThem) {
  struct Case {
    const char* name;
    nlohmann::json payload;
    bool ok;
    std::string answer;
  };
  for (const Case& c : {
           Case{"cmd_org_logos_state", nlohmann::json::object(), true, R"({"enabled":false,"cached":0})"},
           Case{"cmd_set_org_logos", {{"enabled", true}}, true, R"({"enabled":true,"cached":0})"},
           // A refused name answers null without any network.
           Case{"cmd_org_icon", {{"domain", "printer.local"}}, true, "null"},
           Case{"cmd_org_icon", nlohmann::json::object(), false,
                R"("invalid args `domain` for command `cmd_org_icon`: command cmd_org_icon missing required key domain")"},
           Case{"cmd_set_org_logos", {{"enabled", "yes"}}, false, ""},
           Case{"cmd_clear_org_logos", nlohmann::json::object(), true, R"({"enabled":true,"cached":0})"},
       }) {
    const std::string got = answer(c.name, c.payload, c.ok);
    if (!c.answer.empty()) {
      EXPECT_EQ(got, c.answer) << c.name;
    }
  }

  std::ofstream(home_ / "config.toml") << "[calendar\n";
  EXPECT_TRUE(answer("cmd_set_org_logos", {{"enabled", false}}, false).starts_with("\"Could not save this setting: "));
}

}  // namespace
}  // namespace orvane::desktop_accounts::org_icons
