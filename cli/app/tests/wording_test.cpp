// What the program says where a new user meets it, word for word, through the real
// binary in a temporary home: messages that must name the right command, the path at
// fault, or this platform.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "help_commands.hpp"
#include "program.hpp"

namespace orvane::cli_app {
namespace {

using testing::Home;

// Help and messages name the data directory and the settings file this run uses, not
// another home's: every command's help, as the program lists its commands, run with the
// places moved away from the ordinary ones (`mcp` describes its own mode's default home,
// which it names as such).
TEST(Wording, EveryTextNamesThePlacesInUse) {
  Home home;
  home.meetings_folder();
  const std::vector<std::string> elsewhere = {"~/.orvane", "~/.config/orvane", "~/.pellum", ".orvane/"};
  bool data_named = false;
  for (const auto& command : testing::listed_commands(home)) {
    if (command.chain.front() == "mcp") continue;
    std::vector<std::string> args = command.chain;
    args.push_back("--help");
    const auto help = home.run(args);
    ASSERT_EQ(help.code(), 0) << command.words() << ": " << help.err;
    for (const std::string& other : elsewhere)
      EXPECT_EQ(help.out.find(other), std::string::npos) << command.words() << " names " << other << ":\n" << help.out;
    data_named = data_named || help.out.find("~/data/") != std::string::npos;
  }
  EXPECT_TRUE(data_named) << "no help names the data directory in use";

  home.write_config("[knowledge]\nenabled = false\n[identity]\nname = \"!!\"\n");
  const std::map<std::vector<std::string>, std::string> messages = {
      {{"ingest"}, "Add this to ~/config.toml:\n"},
      {{"enroll"}, "set [identity] name in " + home.config().string()},
      {{"voice", "enroll"}, "set [identity] name in ~/config.toml before enrolling"},
  };
  for (const auto& [args, named] : messages) {
    const auto said = home.run(args);
    EXPECT_NE(said.err.find(named), std::string::npos) << args.back() << ": " << said.err;
  }
}

TEST(Wording, MessagesANewUserMeets) {
  Home home;
  home.meetings_folder();
  const std::string missing = (home.root() / "no" / "such" / "meetings.csv").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // the start of standard output
    std::string err;
  };
  const std::vector<Case> cases = {
      // A file that is not audio is not offered to `process` by its own name.
      {{"import", "export.csv"}, 1, "",
       "Error: Unknown import source: export.csv. Supported sources: granola, text, or an existing directory. To "
       "process an audio file, run: pellum process <audio file> --content-type meeting\n"},
      {{"export", "--output", missing}, 1, "",
       "Error: could not write the export to " + missing +
           "\n\nCaused by:\n    the folder " + (home.root() / "no" / "such").string() + " is not there\n"},
      // A slug is looked up; no policy is in force, so none is blamed.
      {{"vocabulary", "suggest", "kestrel-review"}, 1, "",
       "Error: no meeting found matching slug or path: kestrel-review\n"},
      {{"apple-speech", "capabilities", "--help"}, 0, "Probe Apple speech capability and asset readiness (macOS only)\n",
       ""},
      {{"automate", "--help"}, 0, "Run a file-backed automation primitive (designed for systemd timers/cron)\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
    const auto run = home.run(c.args);
    EXPECT_EQ(run.code(), c.code) << run.err;
    EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace orvane::cli_app
