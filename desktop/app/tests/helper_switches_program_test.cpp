// Every helper `make install` lays out beside the programs, run by hand as a user at a
// terminal runs it: --help, -h and --version are answered, and a switch it does not know
// is refused with status 64 and its usage, never taken as a file name to record into or
// as the question it answers by default. Each runs in an empty folder with no sound
// server, and nothing is made in that folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_home.hpp"
#include "installed_tree.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;

struct Asked {
  std::vector<std::string> args;
  enum class Answer { Usage, Version, Refused } answer;
};

// The command lines asked of every helper: the last two put a file name first, as
// sysrec's recording line does, and a switch after it.
const std::vector<Asked> asked = {
    {{"--help"}, Asked::Answer::Usage},
    {{"-h"}, Asked::Answer::Usage},
    {{"--version"}, Asked::Answer::Version},
    {{"--no-such-switch"}, Asked::Answer::Refused},
    {{"-x"}, Asked::Answer::Refused},
    {{"call.mov", "--help"}, Asked::Answer::Usage},
    {{"call.mov", "--no-such-switch"}, Asked::Answer::Refused},
};

TEST(HelperSwitchesProgram, EveryInstalledHelperAnswersHelpAndVersionAndRefusesASwitchItDoesNotKnow) {
  testing::AppHome home;
  std::string why;
  const fs::path prefix = home.root() / "prefix";
  const testing::ProgramTree tree = testing::installed_tree(home, prefix, why);
  ASSERT_FALSE(tree.app.empty()) << why;

  std::vector<fs::path> helpers;
  for (const auto& entry : fs::directory_iterator(prefix / "libexec" / "pellum"))
    if (entry.is_regular_file()) helpers.push_back(entry.path());
  ASSERT_GE(helpers.size(), 4u) << "the installed tree holds fewer helpers than it lays out";

  for (const fs::path& helper : helpers) {
    const std::string name = helper.filename().string();
    for (const Asked& question : asked) {
      const fs::path folder = home.root() / "asked" / name;
      fs::remove_all(folder);
      fs::create_directories(folder);
      // A run that took the line for a recording or a query is ended, and says so.
      std::vector<std::string> argv = {"env", "-C", folder.string(), "/usr/bin/timeout", "-s", "KILL", "30",
                                       helper.string()};
      argv.insert(argv.end(), question.args.begin(), question.args.end());
      const testing::Outcome run =
          home.run("/usr/bin/env", argv,
                   {{"PULSE_SERVER", "unix:" + (home.root() / "no-sound-server").string()},
                    {"ORVANE_DATA_DIR", home.data().string()},
                    {"ORVANE_CONFIG_PATH", home.config().string()}});
      std::string line;
      for (const auto& arg : question.args) line += " " + arg;
      const std::string said = name + line + " → status " + std::to_string(run.code()) + "\nout: " + run.out +
                               "\nerr: " + run.err;
      switch (question.answer) {
        case Asked::Answer::Usage:
          EXPECT_EQ(run.code(), 0) << said;
          EXPECT_EQ(run.out.rfind("usage: " + name, 0), 0u) << said;
          break;
        case Asked::Answer::Version:
          EXPECT_EQ(run.code(), 0) << said;
          EXPECT_EQ(run.out, name + " " + PELLUM_TEST_VERSION + "\n") << said;
          break;
        case Asked::Answer::Refused:
          EXPECT_EQ(run.code(), 64) << said;
          EXPECT_TRUE(run.out.empty()) << said;
          EXPECT_NE(run.err.find(question.args.back()), std::string::npos) << said;
          EXPECT_NE(run.err.find("usage: " + name), std::string::npos) << said;
          break;
      }
      EXPECT_TRUE(fs::is_empty(folder)) << said << "\nit made " << fs::directory_iterator(folder)->path();
    }
  }
}

}  // namespace
}  // namespace orvane::desktop_app
