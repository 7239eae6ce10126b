// `pellum clean`: the note rebuilt around its cleaned transcript, dry runs that change
// nothing, `--apply` with its 0600 backup, the candidates and refusals, and an edit made
// while the note is being rewritten, which is kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "program.hpp"
#include "commands/clean.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/cli_tree/reprocess.hpp"

namespace orvane::cli_app {
namespace clean_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::slurp;

constexpr std::string_view front = "---\ntitle: Sync\ntype: meeting\ndate: 2026-01-05T09:00:00+00:00\n---\n";
// Two lines of speech and a subtitle phrase.
constexpr std::string_view noisy = "[00:01] we ship friday\n[00:05] Thanks for watching!\n[00:09] so that's it\n";

std::string note_with(std::string_view body) { return std::string(front) + std::string(body); }

TEST(CleanNoteText, RebuildsAroundTheTranscript) {
  struct Case {
    const char* name;
    std::string note;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"sections kept around the transcript",
       note_with("\n## Summary\n\nShipping.\n\n## Transcript\n\n" + std::string(noisy) + "\n## Notes\n\nmine\n"),
       note_with("## Summary\n\nShipping.\n\n\n## Transcript\n\n[00:01] we ship friday\n[00:09] so that's it\n"
                 "\n## Notes\n\nmine\n")},
      {"transcript the only section",
       note_with("\n## Transcript\n" + std::string(noisy)),
       note_with("\n## Transcript\n\n[00:01] we ship friday\n[00:09] so that's it\n")},
      {"no transcript section", note_with("\n## Summary\n\nThanks for watching!\n"), std::nullopt},
      {"nothing to remove", note_with("\n## Transcript\n\n[00:01] we ship friday\n"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = clean_note_text(c.note);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->text, *c.want) << c.name;
    }
  }
  // The counts the messages print: lines before, removed, after (the final empty line counts).
  const auto counts = clean_note_text(note_with("\n## Transcript\n\n" + std::string(noisy)));
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->before, 4u);
  EXPECT_EQ(counts->removed, 1u);
  EXPECT_EQ(counts->after, 3u);
  // Cleaning the result again finds nothing: the rewrite does not grow the note.
  EXPECT_FALSE(clean_note_text(counts->text));
}

class CleanCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();
  fs::path put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(CleanCommand, EmptyFolderAndCleanLibrary) {
  auto run = home.run({"clean", "all"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "No meeting files found.\n");

  put(meetings / "2026-01-05-sync.md", note_with("\n## Transcript\n\n[00:01] fine\n"));
  put(meetings / ".md", "not a note");  // a name that is only the extension does not count
  run = home.run({"clean", "all"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "\nAll 1 meetings are clean — no hallucination loops detected.\n");
}

TEST_F(CleanCommand, DryRunChangesNothingThenApplyRewritesWithBackup) {
  const std::string original = note_with("\n## Summary\n\nShipping.\n\n## Transcript\n\n" + std::string(noisy));
  const fs::path note = put(meetings / "2026-01-05-sync.md", original);
  const fs::path memo = put(meetings / "memos" / "2026-01-06-memo.md", note_with("\n## Transcript\n\n" + std::string(noisy)));
  const fs::path backup = meetings / "2026-01-05-sync.md.bak";

  auto run = home.run({"clean", "all"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err,
            "  2026-01-05-sync.md — would remove 1 lines (4 → 3)\n"
            "  2026-01-06-memo.md — would remove 1 lines (4 → 3)\n"
            "\nFound 2 meeting(s) with hallucinated repetition (2 lines to remove).\nRun with --apply to fix them.\n");
  EXPECT_EQ(slurp(note), original);
  EXPECT_FALSE(fs::exists(backup));

  put(backup, "an older backup");
  ::chmod(note.c_str(), 0640);
  run = home.run({"clean", note.string(), "--apply"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "  Cleaned 2026-01-05-sync.md — removed 1 lines (4 → 3)\n"
                     "\nCleaned 1 meeting(s), removed 1 total lines of hallucinated repetition.\n");
  EXPECT_EQ(slurp(note), clean_note_text(original)->text);
  EXPECT_EQ(slurp(backup), original);
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the note keeps its mode
  EXPECT_NE(slurp(memo).find("Thanks for watching!"), std::string::npos);  // only the named note
  for (const auto& entry : fs::directory_iterator(meetings))  // no temporary left behind
    EXPECT_EQ(entry.path().filename().native().find("tmp"), std::string::npos) << entry.path();
}

TEST_F(CleanCommand, RefusalsBeforeAnythingChanges) {
  const std::string original = note_with("\n## Transcript\n\n" + std::string(noisy));
  const fs::path note = put(meetings / "2026-01-05-sync.md", original);
  const fs::path outside = put(home.root() / "elsewhere" / "x.md", original);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {{"clean", "all", "--apply"},
       {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}},
       "meeting cleanup mutation is unavailable under the active assistant policy"},
      {{"clean", outside.string()}, {}, "is outside the meetings directory"},
      {{"clean", "ALL"}, {}, "no meeting found matching: ALL"},  // not the word `all`
      // A word of a note's text is no name for it, so nothing is rewritten on a guess.
      {{"clean", "watching", "--apply"}, {}, "no meeting found matching: watching"},
  };
  for (const auto& c : cases) {
    const auto run = home.run(c.args, c.env);
    EXPECT_NE(run.code(), 0) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(slurp(note), original);
  EXPECT_FALSE(fs::exists(meetings / "2026-01-05-sync.md.bak"));
  // A dry run stays allowed under the policy.
  const auto dry = home.run({"clean", "all"}, {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
  EXPECT_EQ(dry.code(), 0) << dry.err;
}

TEST_F(CleanCommand, EditDuringApplyIsKept) {
  const fs::path note = fs::canonical(put(meetings / "2026-01-05-sync.md", note_with("\n## Transcript\n\n" + std::string(noisy))));
  config::Config config;
  config.output_dir = fs::canonical(meetings);
  // An editor saves the note (a new file renamed over it) while the cleaned text waits
  // to be swapped in.
  const std::string edited = note_with("\n## Transcript\n\n" + std::string(noisy) + "[00:20] added by hand\n");
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point != "rewrite.staged") return;
    put(meetings / "editor.tmp", edited);
    fs::rename(meetings / "editor.tmp", note);
  });
  cli_tree::Clean command;
  command.meeting = note.string();
  command.apply = true;
  const auto result = cmd_clean(command, config);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("changed on disk"), std::string::npos) << result.error().message();
  EXPECT_EQ(slurp(note), edited);
}

}  // namespace clean_test
}  // namespace orvane::cli_app
