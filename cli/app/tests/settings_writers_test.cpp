// Every command that saves the settings file, on a short hand-written one: each adds or
// changes the keys it set and nothing else, so the user's lines, comments and unsaid
// defaults (the meetings folder, the model folder) stay as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

const std::string webhook =
    "\n[[automations.webhooks]]\nid = \"wh_1\"\nname = \"Hook\"\nurl = \"https://example.com/in\"\nsecret_env = \"K\"\n";

TEST(SettingsWriters, EachWritesOnlyTheKeysItChanged) {
  struct Case {
    std::vector<std::string> args;
    std::string before;  // after the user's lines
    std::string after;   // "{id}": the id the command printed
    std::string typed = {};
  };
  Home home;
  const fs::path vault = home.root() / "vault";
  fs::create_directories(vault);
  const std::string linked = "\n[vault]\nenabled = true # linked\npath = \"" + vault.string() + "\"\nstrategy = \"symlink\"\n";
  const std::vector<Case> cases = {
      {{"vault", "setup", "--path", vault.string()}, "",
       "\n[vault]\nenabled = true\npath = \"" + vault.string() + "\"\nstrategy = \"symlink\"\n"},
      {{"vault", "unlink"}, linked, "\n[vault]\nenabled = false # linked\npath = \"\"\nstrategy = \"auto\"\n"},
      {{"automations", "add", "--name", "Hook", "--url", "https://example.com/in"}, "",
       "\n[automations]\n\n[[automations.webhooks]]\nid = \"{id}\"\nname = \"Hook\"\nurl = \"https://example.com/in\"\n"
       "enabled = true\n"},
      {{"automations", "conditions", "--min-duration-secs", "60", "--match-any", "Acme, Board"}, "",
       "\n[automations]\nmin_duration_secs = 60\nmatch_any = [\"Acme\", \"Board\"]\n"},
      {{"automations", "enable", "wh_1", "--off"}, webhook,
       "\n[[automations.webhooks]]\nid = \"wh_1\"\nname = \"Hook\"\nurl = \"https://example.com/in\"\nenabled = false\n"
       "secret_env = \"K\"\n"},
      {{"automations", "remove", "wh_1"}, webhook, "\n[automations]\n"},
      // The name is asked for and saved before anything else is looked at.
      {{"enroll", "--file", "/no/such.wav"}, "", "\n[identity]\nname = \"Ada\"\n", "Ada\n"},
  };
  const fs::path meetings = home.root() / "meetings";
  fs::create_directories(meetings);
  const std::string mine = "# my settings\noutput_dir = \"" + meetings.string() +
                           "\"  # where notes go\n\n[summarization]\n# which engine\nengine = \"ollama\"\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    home.write_config(mine + c.before);
    std::ofstream(home.root() / "typed", std::ios::binary) << c.typed;
    const int typed = ::open((home.root() / "typed").c_str(), O_RDONLY);
    const Outcome r = home.start(c.args, {}, std::nullopt, false, typed).finish();
    ::close(typed);
    std::string after = c.after;
    if (const auto at = after.find("{id}"); at != std::string::npos) {
      ASSERT_EQ(r.code(), 0) << r.err;
      const auto id = r.out.substr(r.out.find("wh_"), 11);
      after.replace(at, 4, id);
    }
    EXPECT_EQ(testing::slurp(home.config()), mine + after) << r.err;
    std::error_code ec;
    fs::remove(vault / "areas" / "meetings", ec);
  }
}

}  // namespace
}  // namespace orvane::cli_app
