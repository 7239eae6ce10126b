// What the query and report commands (search, list, actions, research, people,
// commitments, consistency, export...) print on the real binary when there is nothing
// to find: a meetings folder never made is an empty library, one
// that is not a folder or cannot be read stays a failure. And where their output goes:
// the report alone on a terminal, the JSON beside it on a pipe or when asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

std::string nothing_yet(const fs::path& meetings) {
  return "No meetings or memos yet: the meetings folder " + meetings.string() +
         " has not been created.\n"
         "To add some: `pellum record` records a meeting, `pellum process <audio>` turns an audio file into a note, "
         "`pellum import <folder>` brings in meetings made elsewhere.\n";
}

const std::string empty_research =
    "{\n  \"query\": \"pricing\",\n  \"related_decisions\": [],\n  \"related_open_intents\": [],\n"
    "  \"recent_meetings\": [],\n  \"related_topics\": []\n}\n";

const std::string empty_profile =
    "{\n  \"name\": \"Maya\",\n  \"recent_meetings\": [],\n  \"open_intents\": [],\n"
    "  \"recent_decisions\": [],\n  \"top_topics\": []\n}\n";

struct FreshHome : ::testing::Test {
  Home home;
  fs::path meetings = home.root() / "meetings";
  void SetUp() override { home.write_config("output_dir = \"" + meetings.string() + "\"\n"); }
};

// Standard output is a pipe here, so each prints what an empty library gives a script.
TEST_F(FreshHome, AnAbsentMeetingsFolderIsAnEmptyLibrary) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"list"}, "[]\n", nothing_yet(meetings)},
      {{"list", "-t", "memo"}, "[]\n", nothing_yet(meetings)},
      {{"search", "pricing"}, "[]\n", "No results found for \"pricing\"\n" + nothing_yet(meetings)},
      {{"search", "pricing", "--intents-only"}, "[]\n",
       "No intent records found for \"pricing\"\n" + nothing_yet(meetings)},
      {{"search", "pricing", "--format", "json"}, "", ""},
      {{"actions"}, "[]\n", "No open action items found.\n" + nothing_yet(meetings)},
      {{"research", "pricing"}, empty_research,
       "No cross-meeting results found for pricing.\n" + nothing_yet(meetings)},
      {{"people"}, "[]\n",
       "No relationship contacts found yet. Record a meeting with verified attendees or speakers first.\n" +
           nothing_yet(meetings)},
      {{"people", "--json"}, "[]\n", ""},
      {{"person", "Maya"}, empty_profile, "No profile data found for Maya.\n" + nothing_yet(meetings)},
      {{"person", "Maya", "--json"}, empty_profile, ""},
      {{"commitments"}, "[]\n", "No open commitments found.\n" + nothing_yet(meetings)},
      {{"commitments", "--json"}, "[]\n", ""},
      {{"consistency"}, "{\n  \"decision_conflicts\": [],\n  \"stale_commitments\": []\n}\n",
       "No consistency issues found.\n" + nothing_yet(meetings)},
      {{"consistency", "--json"}, "{\n  \"decision_conflicts\": [],\n  \"stale_commitments\": []\n}\n", ""},
      {{"list", "--json"}, "[]\n", ""},
      {{"export"}, "date,title,type,duration,path\n", "Exported 0 meetings\n" + nothing_yet(meetings)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : ""));
    const Outcome r = home.run(c.args);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  const fs::path digest = home.root() / "weekly.md";
  const Outcome weekly = home.run({"automate", "weekly-summary", "--output", digest.string()});
  EXPECT_EQ(weekly.code(), 0) << weekly.err;
  EXPECT_NE(testing::slurp(digest).find("- No meetings or memos in the last 7 days."), std::string::npos);
  EXPECT_FALSE(fs::exists(meetings)) << "a query made the folder";

  // An empty folder that exists lists nothing and says how to add some.
  fs::create_directories(meetings);
  const Outcome listed = home.run({"list"});
  EXPECT_EQ(listed.code(), 0) << listed.err;
  EXPECT_EQ(listed.out, "[]\n");
  EXPECT_EQ(listed.err, "No meetings or memos to list in " + meetings.string() +
                            ".\nTo add some: `pellum record` records a meeting, `pellum process <audio>` turns an "
                            "audio file into a note, `pellum import <folder>` brings in meetings made elsewhere.\n");
}

// Linking a vault before the first recording makes the meetings folder the link
// points to (private, as the first note would make it); the link then leads there.
TEST_F(FreshHome, VaultSetupMakesTheMeetingsFolderItLinks) {
  const fs::path vault = home.root() / "vault";
  fs::create_directories(vault);
  const Outcome r = home.run({"vault", "setup", "--path", vault.string()});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("Created the meetings folder: " + meetings.string() + "\nSymlink created successfully.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fs::status(meetings).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::equivalent(vault / "areas" / "meetings", meetings));
  // A dangling link where the folder should be is not replaced by one.
  fs::remove(vault / "areas" / "meetings");
  fs::remove(meetings);
  fs::create_symlink(home.root() / "gone", meetings);
  const Outcome dangling = home.run({"vault", "setup", "--path", vault.string()});
  EXPECT_EQ(dangling.code(), 1);
  EXPECT_NE(dangling.err.find("meetings directory not found"), std::string::npos) << dangling.err;
  EXPECT_FALSE(fs::exists(home.root() / "gone"));
}

TEST_F(FreshHome, AMeetingsFolderThatIsNotOneStaysAnError) {
  const std::vector<std::vector<std::string>> commands = {{"list"}, {"search", "pricing"}, {"actions"},
                                                          {"research", "pricing"}};
  const auto expect_failures = [&](const std::string& what, bool as_nobody) {
    for (const auto& args : commands) {
      SCOPED_TRACE(what + ": " + args.front());
      if (as_nobody) home.run_as(65534);
      const Outcome r = home.run(args);
      home.run_as(std::nullopt);
      EXPECT_EQ(r.code(), 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
      EXPECT_EQ(r.err.find("To add some"), std::string::npos) << r.err;
    }
  };
  std::ofstream(meetings) << "not a folder\n";
  expect_failures("a file", false);
  EXPECT_EQ(testing::slurp(meetings), "not a folder\n");
  fs::remove(meetings);

  fs::create_symlink(home.root() / "gone", meetings);
  expect_failures("a dangling link", false);
  fs::remove(meetings);

  // As root every folder can be read: the program then runs as "nobody" over a home it
  // owns, with the meetings folder closed to it.
  fs::create_directories(meetings);
  std::ofstream(meetings / "a.md") << "---\ntitle: A\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n---\n\npricing\n";
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    ASSERT_EQ(::chown(home.root().c_str(), 65534, 65534), 0);
  }
  fs::permissions(meetings, fs::perms::none);
  expect_failures("a folder that cannot be read", ::geteuid() == 0);
  fs::permissions(meetings, fs::perms::owner_all);
}

// Standard output on a terminal (one end of a pty), standard error on a pipe.
Outcome run_on_terminal(const Home& home, const std::vector<std::string>& args) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  testing::Running running = home.start(args, {}, std::nullopt, false, -1, -1, slave);
  ::close(slave);
  std::string seen = testing::read_terminal(master);
  Outcome result = running.finish();
  std::erase(seen, '\r');
  result.out = std::move(seen);
  return result;
}

struct QueriesOnATerminal : ::testing::Test {
  Home home;
  fs::path meetings = home.meetings_folder();
  void SetUp() override {
    std::ofstream(meetings / "2026-03-17-pricing.md")
        << "---\ntitle: Pricing review\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n"
           "action_items:\n- {assignee: Ana, task: Send the pricing deck, status: open}\n"
           "attendees: [Ana, Ben]\n"
           "decisions:\n- {text: Raise the Pro tier, topic: pricing}\n---\n\nWe talked about pricing.\n";
  }
};

// A person at a terminal reads the report; the JSON shows only when asked for, and a
// pipe still gets the report and the JSON together.
TEST_F(QueriesOnATerminal, TheReportAloneUnlessJsonIsAskedFor) {
  struct Case {
    std::vector<std::string> args;
    std::string report;  // a line of the report on standard error
  };
  const std::vector<Case> cases = {
      {{"list"}, "— Pricing review [meeting]\n"},
      {{"search", "pricing"}, "— Pricing review [meeting]\n"},
      {{"search", "pricing", "--intents-only"}, "No intent records found for \"pricing\"\n"},
      {{"search", "zeppelin"}, "No results found for \"zeppelin\"\n"},
      {{"actions"}, "  @Ana: Send the pricing deck (no due date)\n"},
      {{"actions", "-a", "nobody"}, "No open action items found.\n"},
      {{"research", "pricing"}, "  Recent decisions:\n"},
      {{"people"}, "TOP CONTACTS (by relationship score)\n"},
      {{"person", "Ana"}, "Profile for Ana:\n"},
      {{"consistency"}, "No consistency issues found.\n"},
      {{"context", "status"}, "Screen context: off (0 successful captures)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Outcome tty = run_on_terminal(home, c.args);
    EXPECT_EQ(tty.code(), 0) << tty.err;
    EXPECT_EQ(tty.out, "");
    EXPECT_NE(tty.err.find(c.report), std::string::npos) << tty.err;

    const Outcome piped = home.run(c.args);
    EXPECT_EQ(piped.code(), 0) << piped.err;
    EXPECT_EQ(piped.err, tty.err);
    EXPECT_FALSE(nlohmann::ordered_json::parse(piped.out).is_discarded()) << piped.out;
  }

  const Outcome lines = run_on_terminal(home, {"search", "pricing", "--format", "json"});
  EXPECT_EQ(lines.code(), 0) << lines.err;
  EXPECT_EQ(lines.err, "");
  EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 1) << lines.out;
  EXPECT_EQ(nlohmann::ordered_json::parse(lines.out)["title"], "Pricing review");
}

}  // namespace
}  // namespace orvane::cli_app
