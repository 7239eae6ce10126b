// On a full disk no command says it did what its write could not do: each command of the
// table that stores what the user asked for (a speaker's name, a vocabulary entry, a
// webhook, a setting, a sensitive meeting, a meeting's removal, an output) is run with
// every write that grows a file refused, and it ends in an error without a word of its
// success before it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace full_disk_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

constexpr std::string_view planning =
    "---\ntitle: Planning\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nduration: 5m\nspeaker_map:\n"
    "- speaker_label: SPEAKER_0\n  name: Ana Lopez\n  confidence: high\n  source: enrollment\n"
    "- speaker_label: SPEAKER_1\n  name: Bo Chen\n  confidence: low\n  source: llm\n"
    "---\n\n## Summary\n\nWe met.\n\n## Transcript\n\n[SPEAKER_0 0:01] hello\n[SPEAKER_1 0:05] hi there\n";

struct Row {
  std::string what;
  std::vector<std::string> args;      // "{note}" is the meeting's note, "{home}" the home
  std::vector<std::string> success;   // what its success says, none of which may show
  std::string typed = {};             // its standard input
  // What is done first, on a disk with room.
  std::function<void(const Home&, const fs::path& note)> before = {};
};

void stored(const Home& home, const std::vector<std::string>& args) {
  const Outcome r = home.run(args, {{"SPDLOG_LEVEL", "off"}});
  EXPECT_EQ(r.code(), 0) << r.err;
}

// The id of the one webhook the settings hold.
std::string webhook_id(const Home& home) {
  const std::string settings = orvane::test_support::read_text(home.config());
  const auto at = settings.find("wh_");
  return at == std::string::npos ? "" : settings.substr(at, settings.find('"', at) - at);
}

Outcome run(const Home& home, const std::vector<std::string>& args, const std::string& typed) {
  int in[2];
  if (::pipe(in) != 0) return {};
  (void)!::write(in[1], typed.data(), typed.size());
  ::close(in[1]);
  auto running = home.start(args, {{"SPDLOG_LEVEL", "off"}}, std::nullopt, false, in[0]);
  ::close(in[0]);
  return running.finish();
}

TEST(FullDisk, NoCommandSaysItDidWhatItsWriteCouldNotDo) {
  const auto add_webhook = [](const Home& home, const fs::path&) {
    stored(home, {"automations", "add", "--name", "notes", "--url", "https://example.com/hook"});
  };
  const std::vector<Row> rows = {
      {"confirm, one speaker", {"confirm", "--meeting", "{note}", "--speaker", "SPEAKER_1", "--name", "Bo C"},
       {"Confirmed", "overlay updated"}},
      {"confirm, asking", {"confirm", "--meeting", "{note}"}, {"Confirmed", "Updated", "overlay updated"}, "y\n"},
      {"vocabulary add", {"vocabulary", "add", "--kind", "person", "Ana Lopez", "--alias", "Ana"}, {"Saved"}},
      {"vocabulary remove", {"vocabulary", "remove", "Ana Lopez"}, {"Removed"}, "",
       [](const Home& home, const fs::path&) {
         stored(home, {"vocabulary", "add", "--kind", "person", "Ana Lopez", "--alias", "Ana"});
       }},
      {"automations add", {"automations", "add", "--name", "notes", "--url", "https://example.com/hook"}, {"Added"}},
      {"automations remove", {"automations", "remove", "{webhook}"}, {"Removed"}, "", add_webhook},
      {"automations enable", {"automations", "enable", "{webhook}", "--off"}, {" is off"}, "", add_webhook},
      {"automations conditions", {"automations", "conditions", "--min-duration-secs", "5"}, {"Saved"}},
      {"sensitive start", {"sensitive", "start"}, {"started"}},
      {"sensitive stop", {"sensitive", "stop"}, {"saved"}, "",
       [](const Home& home, const fs::path&) { stored(home, {"sensitive", "start"}); }},
      {"delete", {"delete", "{note}", "--force"}, {"Deleted"}},
      {"delete, archiving", {"delete", "{note}"}, {"Archived"}},
      {"voice remove", {"voice", "remove", "ana-lopez"}, {"Revoked"}},
      {"export", {"export", "-o", "{home}/meetings.csv"}, {"Exported"}},
      {"automate", {"automate", "weekly-summary", "-o", "{home}/weekly.md"}, {"complete"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Home home;
    const fs::path note = home.meetings_folder() / "2026-03-17-planning.md";
    orvane::test_support::write_text(note, std::string(planning));
    if (row.before) row.before(home, note);
    std::vector<std::string> args = row.args;
    for (std::string& arg : args) {
      if (arg == "{note}") arg = note.string();
      if (arg == "{webhook}") arg = webhook_id(home);
      if (arg.starts_with("{home}")) arg = home.root().string() + arg.substr(6);
    }
    home.run_on_a_full_disk(true);
    const Outcome r = run(home, args, row.typed);
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    for (const std::string& word : row.success) {
      EXPECT_EQ(r.err.find(word), std::string::npos) << word << " in\n" << r.err;
      EXPECT_EQ(r.out.find(word), std::string::npos) << word << " in\n" << r.out;
    }
  }
}

// A vault setup the settings could not record leaves no link behind: the link it made is
// taken back, and nothing says the vault is set up.
TEST(FullDisk, AVaultSetupTheSettingsCannotRecordTakesItsLinkBack) {
  Home home;
  const fs::path vault = home.root() / "vault";
  fs::create_directories(vault / ".obsidian");
  home.run_on_a_full_disk(true);
  const Outcome r = run(home, {"vault", "setup", "--path", vault.string(), "--strategy", "symlink"}, "");
  EXPECT_EQ(r.code(), 1) << r.err;
  EXPECT_EQ(r.err.find("Vault configuration saved"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("was removed again"), std::string::npos) << r.err;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(vault, ec))
    EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path() << " stays linked";
}

}  // namespace full_disk_test
}  // namespace orvane::cli_app
