// The desktop's home rule both programs share: the home it trusts, and the variables
// that must lead every reader of the places into that home's data folder.
#include "orvane/base/desktop_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/base/paths.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

TEST(DesktopHome, OnlyAnAbsoluteHomeIsTakenElseTheAccountsElseNone) {
  const auto account = [] { return std::optional<fs::path>("/home/account"); };
  const auto relative_account = [] { return std::optional<fs::path>("account"); };
  const auto no_account = [] { return std::optional<fs::path>(); };
  struct Case {
    const char* home;
    std::function<std::optional<fs::path>()> account;
    std::optional<fs::path> chosen;
  };
  const std::vector<Case> cases = {
      {"/home/me", account, "/home/me"},   {"", account, "/home/account"}, {"relative/home", account, "/home/account"},
      {nullptr, account, "/home/account"}, {"", no_account, std::nullopt}, {"relative", relative_account, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_home(c.home, c.account), c.chosen) << (c.home ? c.home : "unset");
}

TEST(DesktopHome, AnAbsoluteHomeIsTakenWithoutAskingTheAccount) {
  bool asked = false;
  const auto account = [&asked] {
    asked = true;
    return std::optional<fs::path>("/home/account");
  };
  EXPECT_EQ(choose_home("/home/me", account), fs::path("/home/me"));
  EXPECT_FALSE(asked);
}

// Whatever the variables said before, every reader of the places then lands in the
// chosen home's data folder, and the private stores stay inside it.
TEST(DesktopHome, TheVariablesLeadEveryReaderIntoTheDataFolder) {
  const fs::path data = desktop_data_dir("/home/ana");
  EXPECT_EQ(data, fs::path("/home/ana/.pellum"));
  ScopedEnv home("HOME", "/home/ana");
  ScopedEnv xdg("XDG_CONFIG_HOME", "/home/ana/.config");
  for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional<std::string>("/srv/x")}) {
    SCOPED_TRACE(before.value_or("(unset)"));
    ScopedEnv data_env("ORVANE_DATA_DIR", before);
    ScopedEnv state_env("ORVANE_HOME", before);
    ScopedEnv config_env("ORVANE_CONFIG_PATH", before);
    ScopedEnv isolated("PELLUM_ISOLATED_STATE", before);
    point_variables_at(data);
    EXPECT_EQ(data_dir(), data);
    EXPECT_EQ(overlays::orvane_home_dir(), data);
    EXPECT_EQ(config_path(), data / "config.toml");
    EXPECT_STREQ(std::getenv("PELLUM_ISOLATED_STATE"), "1");
  }
}

}  // namespace
}  // namespace orvane::base
