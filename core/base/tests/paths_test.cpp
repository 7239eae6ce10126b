#include "orvane/base/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

using test_support::ScopedEnv;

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
