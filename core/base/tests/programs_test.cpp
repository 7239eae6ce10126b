#include "orvane/base/programs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace programs = base::programs;

void executable(const fs::path& path, fs::perms mode = fs::perms::owner_all) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, mode);
}

// An installed tree: what stands beside the program wins, then libexec/pellum; what
// cannot be run is passed over; nothing reaches into the build tree from outside it.
TEST(Programs, AnInstalledTreeFindsBesideThenInLibexec) {
  test_support::TempDir prefix;
  const fs::path bin = prefix.path() / "bin";
  const fs::path libexec = prefix.path() / "libexec/pellum";
  fs::create_directories(bin);
  EXPECT_EQ(programs::candidates("sysrec", bin), (std::vector<fs::path>{bin / "sysrec", libexec / "sysrec"}));
  EXPECT_EQ(programs::find("sysrec", bin), std::nullopt);

  executable(libexec / "sysrec");
  EXPECT_EQ(programs::find("sysrec", bin), libexec / "sysrec");
  executable(bin / "sysrec", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  EXPECT_EQ(programs::find("sysrec", bin), libexec / "sysrec");
  fs::remove(bin / "sysrec");
  fs::create_directory(bin / "sysrec");  // a folder is no program
  EXPECT_EQ(programs::find("sysrec", bin), libexec / "sysrec");
  fs::remove(bin / "sysrec");
  fs::create_symlink("/bin/true", bin / "sysrec");  // a link passes for no helper, wherever it leads
  EXPECT_EQ(programs::find("sysrec", bin), libexec / "sysrec");
  fs::remove(bin / "sysrec");
  fs::create_symlink(libexec / "sysrec", bin / "sysrec");
  EXPECT_EQ(programs::find("sysrec", bin), libexec / "sysrec");
  fs::remove(bin / "sysrec");
  executable(bin / "sysrec");
  EXPECT_EQ(programs::find("sysrec", bin), bin / "sysrec");

  // Names the build knows are not looked up in it from an installed tree.
  for (const char* name : {"pellum", "pellum-app", "pellum-calsnap", "pellum-micprobe", "pellum-apple-speech-worker"})
    EXPECT_EQ(programs::candidates(name, bin).size(), 2u) << name;
}

// A program that runs from the build folder finds what the build made, last.
TEST(Programs, AProgramInTheBuildTreeFindsWhatTheBuildMade) {
  const auto folder = programs::running_program_folder();
  ASSERT_TRUE(folder);
  struct Case {
    const char* name;
    const char* built;  // the end of the build's path, or empty for a name it does not make
  } cases[] = {
      {"sysrec", "helpers/recorder/sysrec"},
      {"pellum-calsnap", "helpers/calendar/pellum-calsnap"},
      {"pellum-micprobe", "helpers/mic-check/pellum-micprobe"},
      {"pellum-apple-speech-worker", "helpers/speech-worker/pellum-apple-speech-worker"},
      {"pellum", "cli/app/pellum"},
      {"pellum-app", "desktop/app/pellum-app"},
      {"not-ours", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto places = programs::candidates(c.name, *folder);
    ASSERT_EQ(places.size(), std::string_view(c.built).empty() ? 2u : 3u);
    EXPECT_EQ(places[0], *folder / c.name);
    if (places.size() == 3) EXPECT_TRUE(places[2].string().ends_with(c.built)) << places[2];
  }
}

}  // namespace
}  // namespace orvane
