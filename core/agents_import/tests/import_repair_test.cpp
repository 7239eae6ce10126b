// The repair of earlier Granola imports: what the scan takes, ignores and skips, the
// plan of a note (title, duration, tags, sections, provenance, name), a dry run that
// writes nothing, backups, the guarded rewrite, renames that never replace a file (the
// link fallback through its seam) and a second run over the first run's backups.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "import_fixture.hpp"
#include "orvane/agents_import/import_repair.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "repair_rename.hpp"

namespace orvane::agents_import::repair {
namespace repair_test {

using namespace import_fixture;

// A note as an earlier import wrote it: a placeholder title, no duration, a file name
// that no longer fits, the imported notes under a provenance line without the title.
std::string old_note(const std::string& id, const std::string& title = "Untitled",
                     const std::string& date = "2024-03-01T09:30:00Z", const std::string& extra = "") {
  return "---\ntitle: \"" + title + "\"\ntype: meeting\ndate: " + date + "\nduration: \"  \"\nsource: granola\nsource_id: \"" +
         id + "\"\n" + extra +
         "---\n## Imported notes\n\n*Imported from Granola, kept as Granola wrote it.*\n\n"
         "### Budget review\n\n- Cut travel spending by ten percent\n\n## Transcript\n\nWe agreed to cut travel.\n";
}

// A note the current import rules leave as it is.
std::string current_note(const std::string& id, const std::string& title = "Budget review") {
  return "---\ntitle: " + title + "\ntype: meeting\ndate: 2024-03-01T09:30:00Z\nduration: unknown\nsource: granola\n"
         "source_id: " + id + "\n---\n## Imported notes\n\n"
         "*Imported from Granola, kept as Granola wrote it.*\n\nBudget review.\n";
}

struct Repair : ::testing::Test {
  Library lib;
  fs::path note(const std::string& relative, const std::string& text) const {
    fs::path path = lib.meetings() / relative;
    write_file(path, text);
    return path;
  }
  RepairReport run(RepairOptions options = {}) const {
    auto report = repair_imports(lib.config, options);
    EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().text());
    return report ? *report : RepairReport{};
  }
  static std::string dump(const RepairReport& report) { return json::write(report).dump(); }
};

std::vector<std::string> reasons(const RepairReport& report) {
  std::vector<std::string> out;
  for (const SkippedImport& s : report.skipped) out.push_back(s.reason);
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

nlink_t links_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_nlink;
}

// Every note below the folder, lock files and backups left out.
std::vector<std::string> live_notes(const fs::path& folder) {
  std::vector<std::string> out;
  // Only the part below the folder counts: the temporary folder may itself lie under a hidden one.
  for (const auto& [path, text] : snapshot(folder)) {
    const std::string inside = "/" + fs::path(path).lexically_relative(folder).string();
    if (inside.ends_with(".md") && inside.find("/.") == std::string::npos) out.push_back(fs::path(path).filename());
  }
  return out;
}

TEST_F(Repair, ADryRunReportsThePlanAndWritesNothing) {
  fs::path path = note("2024-03-01-untitled.md", old_note("a1"));
  const auto before = snapshot(lib.meetings());
  RepairReport report = run({.backup_dir = std::nullopt, .dry_run = true});
  EXPECT_EQ(snapshot(lib.meetings()), before);
  EXPECT_TRUE(report.dryRun);
  EXPECT_EQ(report.scanned, 1u);
  ASSERT_EQ(report.repaired.size(), 1u);
  const RepairedImport& r = report.repaired[0];
  EXPECT_EQ(r.path, path.string());
  EXPECT_EQ(r.title, "Budget review");
  EXPECT_EQ(r.changes, (std::vector<std::string>{"duration", "title", "title review", "summary sections", "file name"}));
  EXPECT_EQ(r.newPath, (lib.meetings() / "2024-03-01-budget-review.md").string());
  EXPECT_FALSE(report.backupDir);
  const std::string json = dump(report);
  EXPECT_EQ(json.find("backupDir"), std::string::npos) << json;
  EXPECT_EQ(json.find("warnings"), std::string::npos) << json;
}

TEST_F(Repair, ApplyBacksUpRewritesAndRenamesKeepingTheImportedText) {
  fs::path path = note("2024-03-01-untitled.md", old_note("a1"));
  ::chmod(path.c_str(), 0644);
  const std::string original = test_support::read_text(path);
  fs::path backups = lib.dir.path() / "backups" / "run";
  RepairReport report = run({.backup_dir = backups});
  ASSERT_EQ(report.repaired.size(), 1u);
  EXPECT_EQ(report.backupDir, backups.string());

  const fs::path copy = backups / "2024-03-01-untitled.md";
  EXPECT_EQ(test_support::read_text(copy), original);
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(backups), 0700u);
  EXPECT_EQ(mode_of(backups.parent_path()), 0700u);

  const fs::path renamed = lib.meetings() / "2024-03-01-budget-review.md";
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(fs::exists(renamed));
  EXPECT_EQ(mode_of(renamed), 0644u);
  EXPECT_EQ(links_of(renamed), 1u);
  const std::string text = test_support::read_text(renamed);
  EXPECT_EQ(text, "---\ntitle: Budget review\ntype: meeting\ndate: 2024-03-01T09:30:00Z\nduration: unknown\n"
                  "source: granola\nsource_id: a1\ntags:\n- title-needs-review\n---\n"
                  "## Summary\n\n### Budget review\n\n- Cut travel spending by ten percent\n\n"
                  "## Imported notes\n\n*Imported from Granola, kept as Granola wrote it. The sections above were "
                  "organized from these notes, not rewritten. Granola titled it \u201cUntitled\u201d. The transcript "
                  "has no speaker names or timestamps.*\n\n### Budget review\n\n- Cut travel spending by ten percent\n\n"
                  "## Transcript\n\nWe agreed to cut travel.\n");
  EXPECT_EQ(report.repaired[0].changes.back(), "file name");
}

// The configured folder may be a link (and written with a trailing slash); nothing
// below it is followed, and the copies keep each note's place below it.
TEST_F(Repair, AMeetingsFolderReachedThroughALinkIsRepaired) {
  note("2024/2024-03-01-untitled.md", old_note("r1"));
  write_file(lib.dir.path() / "elsewhere" / "2024-03-02-untitled.md", old_note("r2", "Untitled", "2024-03-02T10:00:00Z"));
  fs::create_directory_symlink(lib.dir.path() / "elsewhere", lib.meetings() / "linked");
  const fs::path link = lib.dir.path() / "library";
  fs::create_directory_symlink(lib.meetings(), link);
  config::Config config = lib.config;
  config.output_dir = link.string() + "/";
  const fs::path backups = lib.dir.path() / "copies";
  auto report = repair_imports(config, {.backup_dir = backups, .dry_run = false});
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->scanned, 1u);
  ASSERT_EQ(report->repaired.size(), 1u);
  EXPECT_EQ(report->repaired[0].path, (link / "2024" / "2024-03-01-untitled.md").string());
  EXPECT_EQ(test_support::read_text(backups / "2024" / "2024-03-01-untitled.md"), old_note("r1"));
  EXPECT_TRUE(fs::exists(lib.meetings() / "2024" / "2024-03-01-budget-review.md"));
}

// Fault of the old walk: it read the first run's copies as notes, rewrote them and
// skipped every live note as a duplicate. Hidden folders and `archive` are not notes.
TEST_F(Repair, ASecondRunLeavesTheFirstRunsBackupsAndInactiveFoldersAlone) {
  note("2024-03-01-untitled.md", old_note("a1"));
  note("2024-03-02-untitled.md", old_note("a2", "Untitled", "2024-03-02T10:00:00Z"));
  note("archive/2024-01-01-untitled.md", old_note("z1"));
  note(".hidden/2024-01-01-untitled.md", old_note("z2"));
  RepairReport first = run();
  EXPECT_EQ(first.scanned, 2u);
  ASSERT_EQ(first.repaired.size(), 2u);
  ASSERT_TRUE(first.backupDir);
  const auto backups = snapshot(*first.backupDir);
  ASSERT_EQ(backups.size(), 2u);

  RepairReport second = run();
  EXPECT_EQ(second.scanned, 2u);
  EXPECT_EQ(second.unchanged, 2u);
  EXPECT_TRUE(second.repaired.empty());
  EXPECT_TRUE(second.skipped.empty()) << dump(second);
  EXPECT_EQ(snapshot(*first.backupDir), backups);
  EXPECT_EQ(test_support::read_text(lib.meetings() / "archive/2024-01-01-untitled.md"), old_note("z1"));

  // A backup folder of the user's choosing inside the meetings folder is left too.
  note("2024-03-03-untitled.md", old_note("a3", "Untitled", "2024-03-03T10:00:00Z"));
  const fs::path mine = lib.meetings() / "repair-copies";
  RepairReport third = run({.backup_dir = mine});
  EXPECT_EQ(third.repaired.size(), 1u);
  RepairReport fourth = run({.backup_dir = mine});
  EXPECT_EQ(fourth.scanned, 3u);
  EXPECT_EQ(fourth.unchanged, 3u);
  EXPECT_TRUE(fourth.skipped.empty()) << dump(fourth);
}

TEST_F(Repair, NotesThatAreNoImportsAreNotCountedAndUnsafeOnesAreSkipped) {
  note("plain.md", "# No front matter, source_id\n");
  note("no-id.md", "---\ntitle: T\ntype: meeting\ndate: 2024-03-01T09:30:00Z\nsource: granola\n---\n");
  {
    std::string text = old_note("c2");
    text.replace(text.find("source: granola"), 15, "source: Granola");
    note("capital.md", text);
  }
  note("not-md.txt", old_note("t1"));
  note(".md", old_note("t2"));
  note("a-bad-yaml.md", "---\ntitle: [unclosed\nsource_id: x\n---\nbody\n");
  note("b-not-meeting.md", "---\nsource: granola\nsource_id: x\n---\nbody\n");
  note("c-two-imported.md", old_note("x3") + "## Imported notes\n\nagain\n");
  note("d-two-transcripts.md", old_note("x4") + "## Transcript\n\nagain\n");
  note("e-first.md", old_note("dup"));
  note("f-second.md", old_note("dup"));
  RepairReport report = run({.backup_dir = std::nullopt, .dry_run = true});
  EXPECT_EQ(report.scanned, 6u);
  EXPECT_EQ(reasons(report), (std::vector<std::string>{
                                 "Its frontmatter is not valid YAML.",
                                 "Its frontmatter is not a Pellum meeting.",
                                 "It has more than one \u201cImported notes\u201d section.",
                                 "It has more than one \u201cTranscript\u201d section.",
                                 "Same granola:dup as " + (lib.meetings() / "e-first.md").string() +
                                     "; both kept, review by hand.",
                             }));
  ASSERT_EQ(report.repaired.size(), 1u);
  EXPECT_EQ(report.repaired[0].path, (lib.meetings() / "e-first.md").string());
}

// The first note in path order keeps a shared key, and the report follows that order:
// a folder's notes come before a sibling whose name runs on past the folder's ("a/"
// before "a-b.md" and "a.md", though "-" and "." are below "/" as bytes), and a
// folder's notes sort among its files by the folder's name.
TEST_F(Repair, NotesAreScannedInPathOrderAcrossFolders) {
  note("a.md", old_note("k"));
  note("a-b.md", old_note("k"));
  note("a/c.md", old_note("k"));
  note("a/b/z.md", old_note("k"));
  note("a/b-y.md", old_note("k"));
  RepairReport report = run({.backup_dir = std::nullopt, .dry_run = true});
  ASSERT_EQ(report.repaired.size(), 1u);
  EXPECT_EQ(report.repaired[0].path, (lib.meetings() / "a/b/z.md").string());
  std::vector<std::string> skipped;
  for (const SkippedImport& s : report.skipped) skipped.push_back(fs::path(s.path).lexically_relative(lib.meetings()));
  EXPECT_EQ(skipped, (std::vector<std::string>{"a/b-y.md", "a/c.md", "a-b.md", "a.md"}));
}

// The front matter record carries keys it does not know, so such a note is repaired
// and its key stays where it stood.
TEST_F(Repair, AKeyTheRecordDoesNotKnowIsKept) {
  fs::path path = note("2024-03-01-budget-review.md", current_note("k1").insert(4, "pinned_by: ana\n"));
  ::chmod(path.c_str(), 0600);
  RepairReport report = run();
  EXPECT_TRUE(report.skipped.empty()) << dump(report);
  EXPECT_NE(test_support::read_text(path).find("pinned_by: ana"), std::string::npos);
}

TEST_F(Repair, AnUpToDateNoteIsUnchangedAndNothingIsBackedUp) {
  note("2024-03-01-budget-review.md", current_note("u1"));
  // A name from an earlier collision fits; one whose suffix holds a letter does not.
  note("2024-03-01-planning-3.md", current_note("u2", "Planning"));
  note("2024-03-01-retro-x3.md", current_note("u3", "Retro"));
  write_file(lib.meetings() / "2024-03-01-retro.md", "not a note\n");
  RepairReport report = run();
  EXPECT_EQ(report.scanned, 3u);
  EXPECT_EQ(report.unchanged, 2u);
  ASSERT_EQ(report.repaired.size(), 1u);
  EXPECT_EQ(report.repaired[0].path, (lib.meetings() / "2024-03-01-retro-x3.md").string());
  // The new name is taken, so the note gets the stem and the number 2.
  EXPECT_EQ(report.repaired[0].newPath, (lib.meetings() / "2024-03-01-retro-2.md").string());
  EXPECT_EQ(report.repaired[0].changes, (std::vector<std::string>{"file name"}));

  Library empty;
  auto nothing = repair_imports(empty.config, {});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(json::write(*nothing).dump(), R"({"dryRun":false,"scanned":0,"repaired":[],"unchanged":0,"skipped":[]})");
  EXPECT_FALSE(fs::exists(empty.meetings()));
}

// Only the writer's formatting differs (quotes, key order): rewritten, with no change named.
TEST_F(Repair, AFormattingOnlyDifferenceIsPlannedWithNoChanges) {
  std::string text = current_note("q1");
  text.replace(text.find("title: Budget review\ntype: meeting\n"), 35, "type: meeting\ntitle: \"Budget review\"\n");
  fs::path path = note("2024-03-01-budget-review.md", text);
  RepairReport report = run({.backup_dir = std::nullopt, .dry_run = true});
  ASSERT_EQ(report.repaired.size(), 1u) << dump(report);
  EXPECT_TRUE(report.repaired[0].changes.empty());
  EXPECT_FALSE(report.repaired[0].newPath);
  EXPECT_NE(dump(report).find("\"changes\":[]"), std::string::npos);
  EXPECT_EQ(test_support::read_text(path), text);
}

TEST_F(Repair, SameTitleOnOneDayGetsTheStartTime) {
  note("a.md", current_note("s1"));
  {
    std::string text = current_note("s2");
    text.replace(text.find("09:30"), 5, "14:05");
    note("b.md", text);
  }
  {
    std::string text = current_note("s3");
    text.replace(text.find("2024-03-01"), 10, "2024-03-02");
    note("c.md", text);
  }
  RepairReport report = run({.backup_dir = std::nullopt, .dry_run = true});
  ASSERT_EQ(report.repaired.size(), 3u);
  EXPECT_EQ(report.repaired[0].title, "Budget review (09:30)");
  EXPECT_EQ(report.repaired[1].title, "Budget review (14:05)");
  EXPECT_EQ(report.repaired[2].title, "Budget review");
  EXPECT_EQ(report.repaired[0].changes, (std::vector<std::string>{"title", "file name"}));
  EXPECT_EQ(report.repaired[2].changes, (std::vector<std::string>{"file name"}));
}

TEST_F(Repair, ACopyAlreadyInTheBackupFolderStopsTheRunBeforeAnyNoteChanges) {
  note("a.md", old_note("b1"));
  note("b.md", old_note("b2", "Untitled", "2024-03-02T10:00:00Z"));
  const fs::path backups = lib.dir.path() / "backups";
  write_file(backups / "b.md", "someone else's\n");
  const auto before = snapshot(lib.meetings());
  auto report = repair_imports(lib.config, {.backup_dir = backups});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "The backup folder already has these files; choose another.");
  EXPECT_EQ(snapshot(lib.meetings()), before);
  EXPECT_EQ(test_support::read_text(backups / "a.md"), old_note("b1"));
  EXPECT_EQ(test_support::read_text(backups / "b.md"), "someone else's\n");
  EXPECT_EQ(live_notes(backups), (std::vector<std::string>{"a.md", "b.md"}));
}

TEST_F(Repair, ANoteBusyElsewhereIsLeftAsItIsWhileTheOthersAreRepaired) {
  fs::path busy = note("a.md", old_note("l1"));
  note("b.md", old_note("l2", "Untitled", "2024-03-02T10:00:00Z"));
  auto held = note::MeetingMutation::existing(busy);
  ASSERT_TRUE(held);
  RepairReport report = run();
  EXPECT_EQ(reasons(report), (std::vector<std::string>{"It changed while repairing, or could not be saved; left as is."}));
  ASSERT_EQ(report.repaired.size(), 1u);
  EXPECT_EQ(test_support::read_text(busy), old_note("l1"));
}

TEST_F(Repair, EveryTakenNameUpToTheLimitKeepsTheOldName) {
  fs::path path = note("old.md", current_note("n1"));
  // Files without front matter, which the scan ignores.
  write_file(lib.meetings() / "2024-03-01-budget-review.md", "taken\n");
  for (int n = 2; n <= 1000; ++n)
    write_file(lib.meetings() / fmt::format("2024-03-01-budget-review-{}.md", n), "taken\n");
  RepairReport report = run();
  // Rewritten (nothing else to do here), but nothing reports a rename that did not happen.
  ASSERT_EQ(report.repaired.size(), 1u);
  EXPECT_FALSE(report.repaired[0].newPath);
  EXPECT_EQ(std::ranges::count(report.repaired[0].changes, "file name"), 0);
  EXPECT_TRUE(fs::exists(path));
}

// renameat2 without replacing is refused by some file systems (EINVAL): then a link
// and the removal of the old name, and when that removal fails the new link goes.
TEST_F(Repair, TheLinkFallbackNeverLeavesTwoNames) {
  const auto einval = [](int, std::string_view, std::string_view) -> std::expected<void, IoError> {
    return std::unexpected(IoError::from_errno(EINVAL));
  };
  RenameCalls fallback = rename_calls();
  fallback.rename_no_replace = einval;
  {
    fs::path path = note("2024-03-01-untitled.md", old_note("f1"));
    ScopedCalls calls(fallback);
    RepairReport report = run();
    ASSERT_EQ(report.repaired.size(), 1u);
    ASSERT_TRUE(report.repaired[0].newPath);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(links_of(*report.repaired[0].newPath), 1u);
  }
  RenameCalls stuck = fallback;
  const RenameCalls real = rename_calls();
  stuck.unlink = [real](int dir, std::string_view name) -> std::expected<void, IoError> {
    if (name == "2024-03-02-untitled.md") return std::unexpected(IoError::from_errno(EACCES));
    return real.unlink(dir, name);
  };
  fs::path path = note("2024-03-02-untitled.md", old_note("f2", "Untitled", "2024-03-02T10:00:00Z"));
  ScopedCalls calls(stuck);
  RepairReport report = run();
  ASSERT_EQ(report.repaired.size(), 1u);
  EXPECT_FALSE(report.repaired[0].newPath);
  EXPECT_EQ(links_of(path), 1u);
  EXPECT_FALSE(fs::exists(lib.meetings() / "2024-03-02-budget-review.md"));
  EXPECT_NE(test_support::read_text(path).find("duration: unknown"), std::string::npos);
}

TEST_F(Repair, ARenamedMeetingKeepsItsSpace) {
  fs::path path = note("2024-03-01-untitled.md", old_note("p1"));
  namespace spaces = calendar::meeting_spaces;
  auto space = spaces::create_space(lib.meetings(), "Finance", std::nullopt, std::nullopt);
  ASSERT_TRUE(space) << space.error().message;
  ASSERT_TRUE(spaces::assign_meeting(lib.meetings(), path, space->id, false));
  RepairReport report = run();
  ASSERT_EQ(report.repaired.size(), 1u);
  ASSERT_TRUE(report.repaired[0].newPath);
  EXPECT_TRUE(report.repaired[0].warnings.empty());
  auto after = spaces::snapshot(lib.meetings());
  ASSERT_TRUE(after);
  const std::string dumped = test_support::read_text(spaces::store_path(lib.meetings()));
  EXPECT_NE(dumped.find("2024-03-01-budget-review.md"), std::string::npos) << dumped;
  EXPECT_EQ(dumped.find("2024-03-01-untitled.md"), std::string::npos) << dumped;
}

// An id that went out for the meeting follows its new name: a copy left under a plain
// name beside it is the newcomer, the meeting keeps its id.
TEST_F(Repair, ARenamedMeetingKeepsTheIdsHandedOutForIt) {
  fs::path path = note("2024-03-01-untitled.md", old_note("p1"));
  const auto handed = note::markdown::claim_meeting_id(lib.meetings(), path);
  ASSERT_TRUE(handed) << handed.error().text();
  RepairReport report = run();
  ASSERT_EQ(report.repaired.size(), 1u);
  ASSERT_TRUE(report.repaired[0].newPath);
  EXPECT_TRUE(report.repaired[0].warnings.empty());
  const fs::path renamed = lib.meetings() / "2024-03-01-budget-review.md";
  ASSERT_TRUE(fs::exists(renamed));
  fs::copy_file(renamed, lib.meetings() / "backup.md");
  const auto again = note::markdown::claim_meeting_id(lib.meetings(), renamed);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *handed);
  EXPECT_NE(note::markdown::meeting_id(test_support::read_text(lib.meetings() / "backup.md")), *handed);
}

}  // namespace repair_test
}  // namespace orvane::agents_import::repair
