// The settings and library paths `service install` carries into the units: one with a
// line break would end its Environment= directive and start one of its own, so no unit
// is made for it.
#include <gtest/gtest.h>

#include <string>

#include "commands/service.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

using orvane::test_support::ScopedEnv;

TEST(ServiceCarried, ALineBreakInTheDataOrSettingsPathMakesNoUnit) {
  for (const char* name : {"ORVANE_DATA_DIR", "ORVANE_CONFIG_PATH"}) {
    for (const char* brk : {"\n", "\r"}) {
      SCOPED_TRACE(std::string(name) + (brk[0] == '\n' ? " LF" : " CR"));
      const std::string value = std::string("/srv/a") + brk + "ExecStartPre=/bin/evil";
      ScopedEnv carried(name, value);
      const ServicePaths paths = service_paths();
      const auto units = agent_units("dev.orvaneapp.watcher", paths);
      ASSERT_FALSE(units) << units->service;
      EXPECT_NE(units.error().message().find("cannot write a unit file for a path with a line break"),
                std::string::npos)
          << units.error().message();
    }
  }
}

}  // namespace
}  // namespace orvane::cli_app
