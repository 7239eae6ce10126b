// The lid reader on fixture state files, and a missing ACPI folder with no system bus.
#include "orvane/platform/lid.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/env.hpp"

namespace orvane::platform {
namespace lid_test {

struct Lid {
  const char* folder;
  const char* state;  // the state file's text; null for a folder without one
};

struct Case {
  std::vector<Lid> lids;
  bool closed;
};

TEST(LaptopLid, StateFiles) {
  const Case cases[] = {
      {{{"LID0", "state:      closed\n"}}, true},
      {{{"LID0", "state:      open\n"}}, false},
      {{{"LID", "state: closed"}}, true},
      // Any closed lid among several; an unreadable or strange one does not count.
      {{{"LID0", "state:      open\n"}, {"LID1", "state:      closed\n"}}, true},
      {{{"LID0", nullptr}, {"LID1", "state:      closed\n"}}, true},
      {{{"LID0", "state:      closedish\n"}}, false},
      {{{"LID0", "closed\n"}}, false},
      {{{"LID0", ""}}, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    for (const Lid& lid : c.lids) {
      std::filesystem::create_directory(dir.path() / lid.folder);
      if (lid.state != nullptr) std::ofstream(dir.path() / lid.folder / "state") << lid.state;
    }
    EXPECT_EQ(laptop_lid_closed({.acpi_lid_dir = dir.path(), .ask_logind = false}), c.closed)
        << c.lids.front().folder << " " << (c.lids.front().state ? c.lids.front().state : "(none)");
  }
}

TEST(LaptopLid, NothingToAskReadsAsOpen) {
  testing::TempDir dir;
  EXPECT_FALSE(laptop_lid_closed({.acpi_lid_dir = dir.path() / "missing", .ask_logind = false}));
  // A state file that is a link is not followed.
  std::filesystem::create_directory(dir.path() / "LID0");
  std::ofstream(dir.path() / "closed") << "state: closed\n";
  std::filesystem::create_symlink(dir.path() / "closed", dir.path() / "LID0" / "state");
  EXPECT_FALSE(laptop_lid_closed({.acpi_lid_dir = dir.path(), .ask_logind = false}));
  // No system bus answers: open, within the call's own limit.
  testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
  EXPECT_FALSE(laptop_lid_closed({.acpi_lid_dir = dir.path() / "missing"}));
}

}  // namespace lid_test
}  // namespace orvane::platform
