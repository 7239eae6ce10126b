// An entry of the meetings folder that no reader can take as a note (one of each kind
// the code names: a link, a FIFO, a file too large, a name or bytes not UTF-8, front
// matter never closed, none at all or one that does not read) is named by every reader
// that leaves it out, with the fault and the command that removes it, which runs as
// printed, while the reader still answers for the good note beside it. The commands are
// the ones the command tree declares as reading the library, so one declared later fails
// here until it has a row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/left_out.hpp"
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
using testing::unreadable::refusal;
using testing::unreadable::warning;

// Every command the tree declares as reading the library, as its words.
void declared_readers(const cli_tree::Command& command, const std::string& words, std::set<std::string>& out) {
  if (command.reads_library) out.insert(words);
  for (const cli_tree::Command& sub : command.subcommands)
    declared_readers(sub, words.empty() ? std::string(sub.name) : words + " " + std::string(sub.name), out);
}

// A home with the good note and one entry of `kind`, and the insights each wrote.
struct Library {
  Home home;
  fs::path meetings = fs::canonical(home.meetings_folder());
  fs::path good = meetings / "2026-03-16-budget.md";
  std::optional<fs::path> bad;  // none for the kind every reader takes
  explicit Library(const Kind& kind) {
    testing::unreadable::write(good, testing::unreadable::good_note);
    fs::create_directories(home.root() / "elsewhere");
    bad = kind.make(meetings, home.root() / "elsewhere");
    std::ofstream log(home.data() / "events.jsonl");
    int seq = 0;
    const fs::path source = bad.value_or(meetings / "2026-03-17-budget-review.md");
    for (const auto& [from, content] : {std::pair(good, "Ship the budget"), std::pair(source, "Book the room")}) {
      const nlohmann::ordered_json insight = {{"kind", "decision"},
                                              {"content", content},
                                              {"confidence", "strong"},
                                              {"participants", {"Ana Ruiz"}},
                                              {"source_meeting", base::text::to_valid_utf8(from.native())}};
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

// Every kind, and one more that shows what a name does on the way: bytes in another
// encoding under a name that holds an escape, a window title, a carriage return and a
// line feed, which a terminal must be shown and not obey.
std::vector<Kind> cases() {
  std::vector<Kind> all = kinds();
  Kind named = all.front();
  named.name = "Latin-1 under a name with controls";
  named.make = [latin1 = all.front().make](const fs::path& m, const fs::path& beside) -> std::optional<fs::path> {
    const auto made = latin1(m, beside);
    const fs::path hostile = m / "2026-03-17-\x1b]0;owned\x07\rback\nline.md";
    fs::rename(*made, hostile);
    return hostile;
  };
  all.push_back(named);
  return all;
}

std::size_t times(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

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

TEST(UnreadableNotes, EveryFaultTheReadersNameHasAKind) {
  std::set<note::markdown::Fault> rows;
  for (const Kind& kind : kinds())
    if (kind.code) rows.insert(*kind.code);
  EXPECT_EQ(rows, std::set<note::markdown::Fault>(note::markdown::every_fault.begin(), note::markdown::every_fault.end()));
}

// Each reader names the entry it leaves out once, in the person's words alone (no log
// line beside it), shows no control a name holds, and still answers for the good note;
// a note that begins with a byte-order mark is read as any other.
TEST(UnreadableNotes, EveryLibraryReaderNamesTheFileItLeavesOut) {
  std::set<std::string> declared;
  declared_readers(cli_tree::Tree::declared().root(), "", declared);
  std::set<std::string> rows;
  for (const auto& [words, reader] : readers()) rows.insert(words);
  ASSERT_EQ(declared, rows) << "a command that reads the library needs a row here";
  for (const Kind& kind : cases()) {
    for (const auto& [words, reader] : readers()) {
      SCOPED_TRACE(kind.name + " / " + words);
      Library lib(kind);
      std::vector<std::string> args = reader.args;
      const fs::path digest = lib.home.root() / "digest.md";
      if (reader.writes_digest) args.insert(args.end(), {"--output", digest.string()});
      const Outcome run = lib.home.run(args, reader.env);
      EXPECT_EQ(run.code(), 0) << run.err;
      // An insight's event names its note in JSON, which cannot hold a name that is not
      // UTF-8: that reader has no file to name.
      const bool unnamed = words == "insights" && kind.code == note::markdown::Fault::NameNotUtf8;
      if (lib.bad && !unnamed) {
        EXPECT_EQ(times(run.err, warning(*lib.bad, kind)), 1u) << run.err;
        EXPECT_EQ(run.err.find("\x1b]0;owned"), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.err.find("so it is left out"), std::string::npos) << run.err;
      }
      EXPECT_EQ(run.err.find("excluded_candidates"), std::string::npos) << run.err;
      const std::string answer = reader.writes_digest ? orvane::test_support::read_text(digest) : run.out + run.err;
      EXPECT_NE(answer.find(reader.answered), std::string::npos) << answer;
    }
  }
}

// The command a warning gives runs as it is printed, pasted into a shell: the entry is
// gone (or renamed, and read), and the good note stays.
TEST(UnreadableNotes, TheWayOutRunsAsPrinted) {
  for (const Kind& kind : cases()) {
    if (!kind.code) continue;
    SCOPED_TRACE(kind.name);
    Library lib(kind);
    const Outcome listed = lib.home.run({"list"});
    const std::string said = warning(*lib.bad, kind);
    const auto at = listed.err.find(said);
    ASSERT_NE(at, std::string::npos) << listed.err;
    const std::string command = said.substr(said.rfind('`', said.size() - 2) + 1, said.size() - said.rfind('`', said.size() - 2) - 2);
    const fs::path script = lib.home.root() / "way-out.sh";
    testing::unreadable::write(script, "pellum() { '" + std::string(PELLUM_BINARY) + "' \"$@\"; }\n" + command + "\n");
    const std::string shell = "HOME='" + lib.home.root().string() + "' ORVANE_DATA_DIR='" + lib.home.data().string() +
                              "' ORVANE_HOME='" + lib.home.data().string() + "' ORVANE_CONFIG_PATH='" +
                              lib.home.config().string() + "' bash '" + script.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(shell.c_str()), 0) << command;
    // Gone, or (a second name, a name not UTF-8) made a note every reader takes.
    using note::markdown::Fault;
    const bool stays = kind.code == Fault::HardLinks;
    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(*lib.bad, ec).type() != fs::file_type::not_found, stays) << command;
    EXPECT_TRUE(fs::exists(lib.good));
    // What a link points to, and the other name of a file, stay as they were.
    const char* beside = kind.code == Fault::Link ? "elsewhere.md" : kind.code == Fault::HardLinks ? "other-name.md" : "";
    if (*beside != '\0')
      EXPECT_EQ(orvane::test_support::read_text(lib.home.root() / "elsewhere" / beside), testing::unreadable::other_note);
    const Outcome again = lib.home.run({"list"});
    EXPECT_EQ(again.err.find("so it is left out"), std::string::npos) << again.err;
    if (kind.code == Fault::NameNotUtf8)
      EXPECT_NE(again.out.find("2026-03-17-café.md"), std::string::npos) << again.out;
    if (stays) EXPECT_NE(again.out.find(lib.bad->filename().native()), std::string::npos) << again.out;
  }
}

// Asked for the entry by its path, `get` names it and the way out, where it said the
// note could not be read as a stable snapshot or that its metadata is missing; a folder,
// a file gone and a file outside the folder are named for what they are.
TEST(UnreadableNotes, GetNamesTheFileAndHowToRemoveIt) {
  for (const Kind& kind : kinds()) {
    if (!kind.code || kind.code == note::markdown::Fault::NameNotUtf8) continue;  // a name the parser refuses
    SCOPED_TRACE(kind.name);
    Library lib(kind);
    const Outcome run = lib.home.run({"get", lib.bad->string()});
    EXPECT_EQ(run.code(), 1);
    // Front matter that does not read is named as the reader names it, line and column.
    const std::string said = kind.code == note::markdown::Fault::FrontmatterUnread
                                 ? "failed to parse frontmatter in " + lib.bad->native() + ": " + kind.detail
                                 : refusal(*lib.bad, kind);
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    EXPECT_EQ(lib.home.run({"get", "2026-03-16-budget"}).code(), 0);
  }
  Library lib(kinds().back());
  fs::create_directories(lib.meetings / "folder.md");
  const Outcome folder = lib.home.run({"get", (lib.meetings / "folder.md").string()});
  EXPECT_NE(folder.err.find((lib.meetings / "folder.md").string() + " is a folder, not a note"), std::string::npos)
      << folder.err;
  const Outcome gone = lib.home.run({"delete", (lib.meetings / "gone.md").string(), "--force"});
  EXPECT_EQ(gone.code(), 1);
  EXPECT_EQ(gone.err.find("stable policy snapshot"), std::string::npos) << gone.err;
  const Outcome folder_delete = lib.home.run({"delete", (lib.meetings / "folder.md").string(), "--force"});
  EXPECT_NE(folder_delete.err.find("is a folder, not a note"), std::string::npos) << folder_delete.err;
  EXPECT_TRUE(fs::is_directory(lib.meetings / "folder.md"));
}

}  // namespace
}  // namespace orvane::cli_app
