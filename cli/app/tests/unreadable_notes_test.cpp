// A file of the meetings folder that no reader can take as a note (bytes in another
// encoding, front matter never closed, none at all) is named by every reader that
// leaves it out, with the fault and the command that removes it, while the reader still
// answers for the good note beside it. The commands are the ones the command tree
// declares as reading the library, so one declared later fails here until it has a row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/cli_tree/parse.hpp"
#include "orvane/test_support/env.hpp"
#include "program.hpp"
#include "unreadable_kinds.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::unreadable::Kind;
using testing::unreadable::kinds;
using testing::unreadable::warning;

// Every command the tree declares as reading the library, as its words.
void declared_readers(const cli_tree::Command& command, const std::string& words, std::set<std::string>& out) {
  if (command.reads_library) out.insert(words);
  for (const cli_tree::Command& sub : command.subcommands)
    declared_readers(sub, words.empty() ? std::string(sub.name) : words + " " + std::string(sub.name), out);
}

// A home with the good note and one bad note of `kind`, and the insights each wrote.
struct Library {
  Home home;
  fs::path meetings = fs::canonical(home.meetings_folder());
  fs::path good = meetings / "2026-03-16-budget.md";
  fs::path bad = meetings / "2026-03-17-budget-review.md";
  explicit Library(const Kind& kind) {
    std::ofstream(good, std::ios::binary) << testing::unreadable::good_note;
    std::ofstream(bad, std::ios::binary) << kind.text;
    std::ofstream log(home.data() / "events.jsonl");
    int seq = 0;
    for (const auto& [source, content] : {std::pair(good, "Ship the budget"), std::pair(bad, "Book the room")}) {
      const nlohmann::ordered_json insight = {{"kind", "decision"},
                                              {"content", content},
                                              {"confidence", "strong"},
                                              {"participants", {"Ana Ruiz"}},
                                              {"source_meeting", source.native()}};
      log << nlohmann::ordered_json{{"v", 1},
                                    {"seq", ++seq},
                                    {"timestamp", "2026-03-17T09:00:00+00:00"},
                                    {"event_type", "meeting.insight.detected"},
                                    {"insight", insight},
                                    {"meeting_title", "Budget"}}
                 .dump()
          << "\n";
    }
  }
};

struct Reader {
  std::vector<std::string> args;
  std::string answered;  // what its answer (or its report on standard error) shows of the good note
  std::map<std::string, std::string> env{};
  bool writes_digest = false;  // its answer is the file it is given with --output
};

// One row per declared reader: how a user runs it over the library.
const std::map<std::string, Reader>& readers() {
  static const std::map<std::string, Reader> rows = {
      {"list", {{"list"}, "2026-03-16-budget.md"}},
      {"search", {{"search", "budget"}, "2026-03-16-budget.md"}},
      {"export", {{"export"}, "2026-03-16-budget.md"}},
      // Under the deny policy it leaves out the insights of notes it cannot read.
      {"insights", {{"insights"}, "Ship the budget", {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}}}},
      {"vocabulary rebuild", {{"vocabulary", "rebuild"}, "1 meetings"}},
      {"people", {{"people", "--rebuild"}, "Ana Ruiz"}},
      {"person", {{"person", "Ana Ruiz"}, "Budget"}},
      {"commitments", {{"commitments"}, "Send deck"}},
      {"actions", {{"actions"}, "Send deck"}},
      {"consistency", {{"consistency"}, "No consistency issues found."}},
      {"research", {{"research", "budget"}, "Budget"}},
      {"automate", {{"automate", "weekly-summary"}, "Send deck", {}, true}},
  };
  return rows;
}

TEST(UnreadableNotes, EveryLibraryReaderNamesTheFileItLeavesOut) {
  std::set<std::string> declared;
  declared_readers(cli_tree::Tree::declared().root(), "", declared);
  std::set<std::string> rows;
  for (const auto& [words, reader] : readers()) rows.insert(words);
  ASSERT_EQ(declared, rows) << "a command that reads the library needs a row here";
  for (const Kind& kind : kinds()) {
    for (const auto& [words, reader] : readers()) {
      SCOPED_TRACE(kind.name + " / " + words);
      Library lib(kind);
      std::vector<std::string> args = reader.args;
      const fs::path digest = lib.home.root() / "digest.md";
      if (reader.writes_digest) args.insert(args.end(), {"--output", digest.string()});
      const Outcome run = lib.home.run(args, reader.env);
      EXPECT_EQ(run.code(), 0) << run.err;
      EXPECT_NE(run.err.find(warning(lib.bad, kind)), std::string::npos) << run.err;
      const std::string answer = reader.writes_digest ? orvane::test_support::read_text(digest) : run.out + run.err;
      EXPECT_NE(answer.find(reader.answered), std::string::npos) << answer;
    }
  }
}

// Asked for the file by its slug, `get` names it and the way out, where it said the
// note could not be read as a stable snapshot or that its metadata is missing.
TEST(UnreadableNotes, GetNamesTheFileAndHowToRemoveIt) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    Library lib(kind);
    const Outcome run = lib.home.run({"get", "2026-03-17-budget-review"});
    EXPECT_EQ(run.code(), 1);
    EXPECT_NE(run.err.find(lib.bad.native() + ": " + kind.fault + "; repair it, or remove it with `pellum delete " +
                           base::text::shell_quote(lib.bad.native()) + " --force`"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lib.home.run({"get", "2026-03-16-budget"}).code(), 0);
  }
}

}  // namespace
}  // namespace orvane::cli_app
