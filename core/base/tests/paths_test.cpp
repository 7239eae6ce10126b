#include "orvane/base/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/env.hpp"

namespace orvane {
namespace {

using testing::ScopedEnv;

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
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv state("ORVANE_HOME", value);
    EXPECT_EQ(base::overlays::orvane_home_dir(), expected) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace orvane
