#include "orvane/base/paths.hpp"
#include "orvane/base/path_variables.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

using test_support::ScopedEnv;

// Every variable that names a place: "~/" is the home, a relative value is refused with
// the variable's name, an empty one is as unset (an empty HOME is refused: it names no home).
TEST(PathVariables, TheHomeExpandsAndARelativeValueIsNamed) {
  ScopedEnv home("HOME", "/home/ana");
  // The names are literals, so their views end in a NUL.
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const auto& variable : base::path_variables)
    if (variable.name != "HOME") cleared.push_back(std::make_unique<ScopedEnv>(variable.name.data(), std::nullopt));
  EXPECT_EQ(base::path_variable_problem(), std::nullopt);
  for (const auto& variable : base::path_variables) {
    const std::string name(variable.name);
    SCOPED_TRACE(name);
    if (name != "HOME") {
      ScopedEnv homed(variable.name.data(), "~/kept");
      EXPECT_EQ(base::path_variable(name), std::filesystem::path("/home/ana/kept"));
      EXPECT_EQ(base::path_variable_problem(), std::nullopt);
      ScopedEnv empty(variable.name.data(), "");
      EXPECT_EQ(base::path_variable(name), std::nullopt);
      EXPECT_EQ(base::path_variable_problem(), std::nullopt);
    }
    ScopedEnv relative(variable.name.data(), "kept/here");
    const auto problem = base::path_variable_problem();
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->starts_with(name + " \"kept/here\" is a relative path")) << *problem;
  }
  ScopedEnv empty_home("HOME", "");
  ASSERT_TRUE(base::path_variable_problem());
  EXPECT_TRUE(base::path_variable_problem()->starts_with("HOME is set but empty"));
  // The readers take the home from the variables as the rule reads them.
  ScopedEnv homed_home("HOME", "/home/ana");
  ScopedEnv data("ORVANE_DATA_DIR", "~/data2");
  ScopedEnv settings("ORVANE_CONFIG_PATH", "~/s/config.toml");
  EXPECT_EQ(base::data_dir(), std::filesystem::path("/home/ana/data2"));
  EXPECT_EQ(base::config_path(), std::filesystem::path("/home/ana/s/config.toml"));
}

// One state home for every reader: the legacy-cache retirement and the process audio
// trace used to read ORVANE_HOME each in its own way.
TEST(StateHome, ExpandsTheHomeAndPlacesRelativeValuesBeneathIt) {
  ScopedEnv home("HOME", "/home/ana");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "/home/ana/.orvane"},
      {"", "/home/ana/.orvane"},
      {"~", "/home/ana"},
      {"~/state", "/home/ana/state"},
      {"$HOME/state", "/home/ana/state"},
      {"${HOME}/state", "/home/ana/state"},
      {"~other/state", "/home/ana/~other/state"},
      {"state", "/home/ana/state"},
      {"/srv/orvane", "/srv/orvane"},
      {"$HOME", "/home/ana"},
      {"${HOME}", "/home/ana"},
      {"$HOME//x", "/home/ana/x"},
      {"~\\x", "/home/ana/x"},
      {"${HOME}/a/../b", "/home/ana/b"},
      {"~/../../../..", "/"},
      {"/abs/./x/..", "/abs"},
      {"notes/./a/..", "/home/ana/notes"},
      {"$HOMEless", "/home/ana/$HOMEless"},
      {"~\xff/x", "/home/ana/~\xff/x"},  // not UTF-8: a relative value like any other
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv state("ORVANE_HOME", value);
    EXPECT_EQ(base::overlays::orvane_home_dir(), expected) << value.value_or("(unset)");
  }
}

// HOME counts only as an absolute path; else the account's home, else /tmp.
TEST(StateHome, UserHomeNeedsAnAbsoluteHome) {
  ScopedEnv state("ORVANE_HOME", std::nullopt);
  {
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(base::overlays::user_home_dir(), "/home/ana");
  }
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>("relative/home")}) {
    ScopedEnv home("HOME", value);
    const auto user_home = base::overlays::user_home_dir();
    EXPECT_TRUE(user_home.is_absolute()) << user_home;
    EXPECT_NE(user_home, "relative/home");
    EXPECT_EQ(base::overlays::orvane_home_dir(), user_home / ".orvane");
  }
}

}  // namespace
}  // namespace orvane
