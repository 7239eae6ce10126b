// `pellum ingest` through the real binary on a small meetings folder: which notes
// `--all` takes (memos, archive, hidden folders, links out and a link cycle left out), a
// dry run that writes nothing, the real run's totals, each note not ingested named with
// why, and names from notes escaped.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "program.hpp"

namespace orvane::cli_app {
namespace ingest_cli_test {

namespace fs = std::filesystem;
using testing::Home;

// A meeting with one open task for each assignee.
std::string meeting(std::string_view title, const std::vector<std::string>& assignees, std::string_view extra = "") {
  std::string text = fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n{}", title, extra);
  if (!assignees.empty()) text += "action_items:\n";
  for (const std::string& who : assignees)
    text += fmt::format("- assignee: \"{}\"\n  task: send the agenda\n  status: open\n", who);
  return text + "---\n\nBody\n";
}

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  orvane::test_support::write_text(path, text);
}

// Labels differ from process to process: each becomes "src-X".
std::string unlabelled(std::string text) {
  for (std::size_t at = text.find("src-"); at != std::string::npos; at = text.find("src-", at + 5)) {
    if (at + 20 > text.size()) break;
    if (text.substr(at + 4, 16).find_first_not_of("0123456789abcdef") == std::string::npos)
      text.replace(at + 4, 16, "X");
  }
  return text;
}

class IngestCommand : public ::testing::Test {
 protected:
  IngestCommand() {
    home.write_config(fmt::format("output_dir = \"{}\"\n\n[knowledge]\nenabled = true\npath = \"{}\"\n",
                                  meetings.string(), knowledge.string()));
    put(meetings / "standup.md", meeting("Standup", {"Ann Lee"}));
    put(meetings / "team" / "retro.md", meeting("Retro", {"Ann Lee", "Bo Berg"}));
    put(meetings / "restricted.md", meeting("Board", {"Cy Dahl"}, "sensitivity: restricted\n"));
    put(meetings / "empty.md", meeting("Quiet", {}));
    put(meetings / "notes.txt", "not a note\n");
    put(meetings / "memos" / "memo.md", meeting("Memo", {"Di Ek"}));
    put(meetings / "archive" / "old.md", meeting("Old", {"Ed Fo"}));
    put(meetings / ".hidden" / "secret.md", meeting("Secret", {"Fi Go"}));
    put(home.root() / "elsewhere" / "outside.md", meeting("Outside", {"Gu Ho"}));
    fs::create_directory_symlink(home.root() / "elsewhere", meetings / "outside");
    fs::create_directory_symlink("..", meetings / "team" / "loop");  // a cycle back to the folder
    fs::create_directory_symlink("../archive", meetings / "team" / "old");
    fs::create_symlink("../standup.md", meetings / "team" / "alias.md");
  }
  testing::Outcome run(std::vector<std::string> args) const { return home.run(args); }

  Home home;
  fs::path meetings = home.root() / "meetings";
  fs::path knowledge = home.root() / "knowledge";
};

TEST_F(IngestCommand, WithoutAKnowledgeBaseShowsTheSettingsToAdd) {
  const std::string sample =
      "Knowledge base is not configured.\nAdd this to ~/config.toml:\n\n[knowledge]\nenabled = true\n"
      "path = \"/path/to/your/knowledge/base\"\nadapter = \"wiki\"  # or \"para\", \"obsidian\"\n";
  home.write_config(fmt::format("output_dir = \"{}\"\n", meetings.string()));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ingest"}, {"ingest", "--all", "--dry-run"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.err, sample);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(IngestCommand, NeitherAPathNorAllPrintsTheUsage) {
  const auto r = run({"ingest"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err, "Usage: pellum ingest <path> or pellum ingest --all\n");
  EXPECT_FALSE(fs::exists(knowledge));
}

// Four notes are taken (sorted: empty, restricted, standup, team/retro); the rest is a
// memo, archived, hidden, outside the folder, reached again through a link, or not Markdown.
TEST_F(IngestCommand, ADryRunOfAllWritesNothingAndTakesNoLock) {
  const auto r = run({"ingest", "--all", "--dry-run"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(unlabelled(r.err), fmt::format("Ingesting 4 meeting(s) into knowledge base at {}\n"
                                           "(dry run \u2014 no files will be written)\n\n"
                                           "  SKIP src-X (restricted.md): policy-ineligible source\n"
                                           "  src-X \u2014 1 fact(s) for: Ann Lee\n"
                                           "  src-X \u2014 2 fact(s) for: Ann Lee, Bo Berg\n"
                                           "\nDone. 3 fact(s) written, 0 skipped, 1 error(s), 0 people updated.\n",
                                           knowledge.string()));
  EXPECT_FALSE(fs::exists(knowledge));
  EXPECT_FALSE(fs::exists(home.data() / "knowledge-policy.lock"));
}

TEST_F(IngestCommand, AllWritesEachPersonOnceAndReportsTheRefusal) {
  const auto r = run({"ingest", "--all"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(unlabelled(r.err), fmt::format("Ingesting 4 meeting(s) into knowledge base at {}\n"
                                           "  SKIP src-X (restricted.md): restricted (derivatives retracted)\n"
                                           "  src-X \u2014 1 written, 0 skipped \u2014 Ann Lee\n"
                                           "  src-X \u2014 2 written, 0 skipped \u2014 Ann Lee, Bo Berg\n"
                                           "\nDone. 3 fact(s) written, 0 skipped, 1 error(s), 2 people updated.\n",
                                           knowledge.string()));
  EXPECT_TRUE(fs::exists(knowledge / "people" / "ann-lee.md"));
  for (const std::string slug : {"cy-dahl", "di-ek", "ed-fo", "fi-go", "gu-ho"})
    EXPECT_FALSE(fs::exists(knowledge / "people" / (slug + ".md"))) << slug;
  EXPECT_EQ(r.err.find(meetings.string()), std::string::npos);  // no note is named by its whole path

  // Once the note is restricted, the next `--all` retracts what it gave first.
  put(meetings / "standup.md", meeting("Standup", {"Ann Lee"}, "sensitivity: restricted\n"));
  const auto again = run({"ingest", "--all"});
  EXPECT_EQ(again.code(), 0) << again.err;
  EXPECT_NE(again.err.find("  retracted 1 stale fact(s) and 1 stale log entry/entries whose sources are no longer "
                           "policy-authorized\n"),
            std::string::npos)
      << again.err;
}

TEST_F(IngestCommand, ANamedMemoIsIngestedAndANamedLinkIsRefused) {
  const auto memo = run({"ingest", (meetings / "memos" / "memo.md").string()});
  EXPECT_EQ(memo.code(), 0) << memo.err;
  EXPECT_NE(unlabelled(memo.err).find("  src-X \u2014 1 written, 0 skipped \u2014 Di Ek\n"), std::string::npos)
      << memo.err;

  // The link names a live note, but is never read through, in either mode.
  const std::string notice = "meeting source src-X is policy-ineligible; any tracked derivatives will be retracted\n";
  const std::string alias = (meetings / "team" / "alias.md").string();
  const auto link = run({"ingest", alias});
  EXPECT_EQ(link.code(), 0) << link.err;
  EXPECT_EQ(unlabelled(link.err),
            notice + fmt::format("Ingesting 1 meeting(s) into knowledge base at {}\n"
                                 "  SKIP src-X (team/alias.md): unreadable, malformed, or outside the configured "
                                 "corpus "
                                 "(derivatives retracted)\n"
                                 "\nDone. 0 fact(s) written, 0 skipped, 1 error(s), 0 people updated.\n",
                                 knowledge.string()));
  EXPECT_FALSE(fs::exists(knowledge / "people" / "ann-lee.md"));
  const auto dry = run({"ingest", "--dry-run", alias});
  EXPECT_TRUE(unlabelled(dry.err).starts_with(notice)) << dry.err;
  EXPECT_NE(unlabelled(dry.err).find("  SKIP src-X (team/alias.md): policy-ineligible source\n"), std::string::npos)
      << dry.err;
}

// The knowledge folder at fault (here its people folder made a link) is not blamed on
// the notes: the cause is named, the run stops with status 1, and nothing is written
// through the link.
TEST_F(IngestCommand, AFolderAtFaultIsNamedAndEndsWithStatusOne) {
  ASSERT_EQ(run({"ingest", "--all"}).code(), 0);
  const fs::path elsewhere = home.root() / "elsewhere-people";
  fs::rename(knowledge / "people", elsewhere);
  fs::create_directory_symlink(elsewhere, knowledge / "people");
  const auto before = orvane::test_support::read_text(elsewhere / "ann-lee.md");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ingest", "--all"},
                                               {"ingest", (meetings / "standup.md").string()}}) {
    const auto r = run(args);
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_NE(
        r.err.find("knowledge folder at fault: a link planted at " + (fs::canonical(knowledge) / "people").string()),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("unreadable, malformed"), std::string::npos) << r.err;
    EXPECT_EQ(orvane::test_support::read_text(elsewhere / "ann-lee.md"), before);
  }
}

// A note given outside the meetings folder is refused as every meeting argument is; one
// that does not read is named by its place in the folder, a control in its file name
// shown, not sent.
TEST_F(IngestCommand, ANoteNotIngestedIsNamedWhereTheUserCanFindIt) {
  const std::string outside = (home.root() / "elsewhere" / "outside.md").string();
  const auto given = run({"ingest", outside});
  EXPECT_EQ(given.code(), 1) << given.err;
  EXPECT_TRUE(given.err.ends_with("Error: path " + fs::canonical(outside).string() +
                                  " is outside the meetings directory (" + meetings.string() + ")\n"))
      << given.err;

  // A link inside the folder that leads out of it is refused the same way, before anything.
  fs::create_symlink(outside, meetings / "team" / "away.md");
  const auto linked = run({"ingest", (meetings / "team" / "away.md").string()});
  EXPECT_EQ(linked.code(), 1) << linked.err;
  EXPECT_TRUE(linked.err.ends_with("Error: path " + fs::canonical(outside).string() +
                                   " is outside the meetings directory (" + meetings.string() + ")\n"))
      << linked.err;
  EXPECT_EQ(linked.err.find("Ingesting"), std::string::npos) << linked.err;
  EXPECT_FALSE(fs::exists(knowledge / "people" / "gu-ho.md"));
  fs::remove(meetings / "team" / "away.md");

  put(meetings / "team" / "bad\x1b[2Jname.md", "---\ntitle: [unclosed\n---\nBody\n");
  const auto all = run({"ingest", "--all"});
  EXPECT_EQ(all.code(), 0) << all.err;
  EXPECT_EQ(all.err.find('\x1b'), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("name.md): unreadable, malformed, or outside the configured corpus"), std::string::npos)
      << all.err;
  EXPECT_NE(all.err.find("  SKIP src-"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find(" (team/bad"), std::string::npos) << all.err;
}

// A name from a note cannot drive the terminal: its escape is shown, not sent.
TEST_F(IngestCommand, NamesFromNotesAreShownWithControlsEscaped) {
  put(meetings / "standup.md", meeting("Standup", {"Ann \\e]0;owned\\a Lee"}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ingest", "--all", "--dry-run"},
                                               {"ingest", (meetings / "standup.md").string()}}) {
    const auto r = run(args);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\a'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("owned"), std::string::npos) << r.err;
  }
}

}  // namespace ingest_cli_test
}  // namespace orvane::cli_app
