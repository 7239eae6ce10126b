// The active corpus: inactive names, the shared budget, stable reads, the scan into a
// revision and re-reads through it.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedCwd;
using test_support::TempDir;
using test_support::write_text;

class Corpus : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = fs::canonical(dir.path());

  fs::path note(const std::string& relative, const std::string& text = "---\ntitle: x\n---\nbody\n") {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    write_text(path, text);
    return path;
  }

  StableActiveCorpusRevision scan_ok(ActiveCorpusBudget budget = ActiveCorpusBudget::standard()) {
    auto revision = scan_active_corpus(root, std::move(budget));
    EXPECT_TRUE(revision) << (revision ? "" : active_corpus_error_text(revision.error()));
    return revision ? std::move(*revision) : StableActiveCorpusRevision{};
  }

  std::set<std::string> scanned_names(const StableActiveCorpusRevision& revision) {
    std::set<std::string> names;
    for (const auto& [path, _] : revision.files) names.insert(fs::path(path).lexically_relative(root).string());
    return names;
  }
};

TEST(CorpusNames, InactiveNamesFoldAsciiCaseOnly) {
  struct Case {
    std::string name;
    bool inactive;
  };
  const Case cases[] = {{".pellum-mutations", true}, {".trash", true},      {".", true},
                        {"failed", true},            {"FAILED", true},      {"Archive", true},
                        {"processed", true},         {"Failed-Captures", true}, {"archives", false},
                        {"archive-2024", false},     {"notes", false},      {"", false},
                        {".\xff", false},            {"\xff" "archive", false}};
  for (const auto& c : cases) EXPECT_EQ(is_inactive_corpus_dir_name(c.name), c.inactive) << c.name;
}

// The revision's order is the paths' own, name by name, for every pair of paths a scan
// can make: a separator against a lower byte, a longer character, a name that
// continues, a deeper note.
TEST(CorpusPathOrder, AgreesWithThePathsOwnOrder) {
  const std::vector<std::string> paths = {
      "/r/a",        "/r/a/b",    "/r/a-b",         "/r/a.b",          "/r/a b",     "/r/ab",      "/r/a/b/c.md",
      "/r/a/b-c.md", "/r/A.md",   "/r/\xc3\xa9.md", "/r/e\xcc\x81.md", "/r/a!/x.md", "/r/a/!x.md", "/r/2026/12/31-a.md",
      "/r/2026-12",  "/r/2026/1", "/r/2026/10"};
  for (const std::string& a : paths)
    for (const std::string& b : paths) {
      SCOPED_TRACE(a + " against " + b);
      EXPECT_EQ(CorpusPathOrder::less(a, b), fs::path(a).compare(fs::path(b)) < 0);
    }
}

TEST(CorpusBudget, CeilingsAreInclusiveAndAdmissionIsAllOrNothing) {
  auto budget = ActiveCorpusBudget::standard();
  budget.max_files = 2;
  budget.max_dirs = 1;
  budget.max_path_bytes = 10;
  const ActiveCorpusBudget copy = budget;  // shares the counters
  ASSERT_TRUE(budget.admit(2, 1, 0));
  EXPECT_EQ(copy.admit(1, 0, 0).error(), ActiveCorpusError::CeilingExceeded);
  EXPECT_EQ(copy.admit(0, 0, UINT64_MAX).error(), ActiveCorpusError::CeilingExceeded);
  EXPECT_EQ(copy.usage().files, 2u);
  EXPECT_EQ(copy.usage().bytes, 0u);

  ASSERT_TRUE(budget.admit(0, 0, 5));
  EXPECT_EQ(budget.admit(0, 0, UINT64_MAX).error(), ActiveCorpusError::CeilingExceeded);  // overflow
  EXPECT_EQ(budget.usage().bytes, 5u);

  ASSERT_TRUE(copy.admit_path_bytes(10));
  EXPECT_EQ(budget.admit_path_bytes(1).error(), ActiveCorpusError::CeilingExceeded);

  budget.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(budget.admit(0, 0, 0).error(), ActiveCorpusError::DeadlineElapsed);
  EXPECT_EQ(budget.admit_path_bytes(0).error(), ActiveCorpusError::DeadlineElapsed);
}

TEST_F(Corpus, ScanSkipsInactiveFoldersAndReadsOnlyStableNotes) {
  note("a.md");
  note("sub/deeper/b.md");
  note("archive-2024/c.md");
  note("Archive/x.md");
  note("sub/failed-captures/x.md");
  note(".trash/x.md");
  note("sub/deeper/PROCESSED/x.md");
  note(".hidden.md");       // a candidate the stable read refuses
  note("upper.MD");         // not a candidate
  note("notes.txt");
  note("bad.md", "\xff\xfe not text");
  fs::create_symlink(root / "a.md", root / "link.md");
  fs::create_directory_symlink(root / "sub", root / "linked-sub");
  note("pair-1.md");
  fs::create_hard_link(root / "pair-1.md", root / "pair-2.md");

  const auto revision = scan_ok();
  EXPECT_EQ(scanned_names(revision), (std::set<std::string>{"a.md", "sub/deeper/b.md", "archive-2024/c.md"}));
  EXPECT_EQ(revision.root, root);
  // Candidates: the three notes, .hidden.md, bad.md and both hard-link names.
  EXPECT_EQ(revision.budget.usage().files, 7u);
  EXPECT_EQ(revision.budget.usage().dirs, 4u);  // root, sub, deeper, archive-2024: nothing inactive
}

TEST_F(Corpus, EmptyFolderGivesEmptyRevision) {
  const auto revision = scan_ok();
  EXPECT_TRUE(revision.files.empty());
  EXPECT_EQ(revision.budget.usage().dirs, 1u);
}

TEST_F(Corpus, VisitorSeesEveryAdmittedNoteWithItsText) {
  note("a.md", "alpha\n");
  note("b/c.md", "gamma\n");
  std::set<std::string> texts;
  auto revision = scan_active_corpus_visiting(root, ActiveCorpusBudget::standard(),
                                              [&](const StableActiveMarkdown& n) { texts.insert(n.text); });
  ASSERT_TRUE(revision);
  EXPECT_EQ(texts, (std::set<std::string>{"alpha\n", "gamma\n"}));
  EXPECT_EQ(revision->budget.usage().bytes, 12u);
}

TEST_F(Corpus, StandardCeilingsHoldFiftyThousandNotes) {
  const auto standard = ActiveCorpusBudget::standard();
  EXPECT_EQ(standard.max_files, 65'536u);
  EXPECT_EQ(standard.max_dirs, 8'192u);
  EXPECT_EQ(standard.max_bytes, 1ull << 30);
  EXPECT_EQ(standard.max_path_bytes, 64ull << 20);
}

TEST_F(Corpus, FileCeilingAdmitsExactlyItsCount) {
  for (int i = 0; i < 40; ++i) write_text(root / ("n" + std::to_string(i) + ".md"), "x");
  auto budget = [] {
    auto b = ActiveCorpusBudget::standard();
    b.max_files = 40;
    return b;
  };
  EXPECT_EQ(scan_ok(budget()).files.size(), 40u);
  write_text(root / "one-more.md", "x");
  auto revision = scan_active_corpus(root, budget());
  ASSERT_FALSE(revision);
  EXPECT_EQ(active_corpus_error_text(revision.error()), "the corpus exceeds a documented size ceiling");
}

TEST_F(Corpus, DirectoryCeilingCountsTheRoot) {
  auto budget = [] {
    auto b = ActiveCorpusBudget::standard();
    b.max_dirs = 12;
    return b;
  };
  for (int i = 0; i < 11; ++i) fs::create_directory(root / ("d" + std::to_string(i)));
  EXPECT_TRUE(scan_active_corpus(root, budget()));
  fs::create_directory(root / "one-more");
  EXPECT_EQ(scan_active_corpus(root, budget()).error(), ActiveCorpusError::CeilingExceeded);
}

TEST_F(Corpus, ByteCeilingEndsTheScan) {
  note("a.md", std::string(100, 'a'));
  note("b.md", std::string(100, 'b'));
  auto budget = ActiveCorpusBudget::standard();
  budget.max_bytes = 150;
  EXPECT_EQ(scan_active_corpus(root, budget).error(), ActiveCorpusError::CeilingExceeded);
}

TEST_F(Corpus, ElapsedDeadlineFailsTheScan) {
  note("a.md");
  auto budget = ActiveCorpusBudget::standard();
  budget.deadline = std::chrono::steady_clock::now();
  auto revision = scan_active_corpus(root, budget);
  ASSERT_FALSE(revision);
  EXPECT_EQ(active_corpus_error_text(revision.error()), "the authorization deadline elapsed");
}

TEST_F(Corpus, MissingRootCannotBeOpened) {
  EXPECT_EQ(scan_active_corpus(root / "absent", ActiveCorpusBudget::standard()).error(),
            ActiveCorpusError::OpenFailed);
}

TEST_F(Corpus, NoteSizeLimitIsInclusive) {
  const auto at_limit = note("big.md", std::string(16u << 20, 'a'));
  const auto over = note("bigger.md", std::string((16u << 20) + 1, 'a'));
  EXPECT_TRUE(read_stable_active_markdown(at_limit, root));
  EXPECT_FALSE(read_stable_active_markdown(over, root));
}

TEST_F(Corpus, StableReadGivesPathDigestAndIdentity) {
  const auto path = note("sub/a.md", "abc");
  auto read = read_stable_active_markdown(path, root);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path, path);
  EXPECT_EQ(read->text, "abc");
  // SHA-256("abc")
  EXPECT_EQ(read->sha256[0], 0xba);
  EXPECT_EQ(read->sha256[31], 0xad);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(read->inode, st.st_ino);
  EXPECT_EQ(read->device, static_cast<std::int64_t>(st.st_dev));
}

// The changes a note of "abcd" may see while it is read, however small.
struct NoteChange {
  const char* what;
  std::function<void(const fs::path&)> change;
};
const NoteChange note_changes[] = {
    {"same size, other bytes", [](const fs::path& p) { write_text(p, "ABCD"); }},
    {"grown", [](const fs::path& p) { write_text(p, "abcde"); }},
    {"shrunk", [](const fs::path& p) { write_text(p, "abc"); }},
    {"touched", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }},
    {"replaced",
     [](const fs::path& p) {
       write_text(p.native() + ".new", "abcd");
       fs::rename(p.native() + ".new", p);
     }},
};

// A note that changes while it is read is left out.
TEST_F(Corpus, NoteChangedBetweenItsTwoReadsIsLeftOut) {
  for (const auto& c : note_changes) {
    const auto path = note("a.md", "abcd");
    ASSERT_TRUE(read_stable_active_markdown(path, root));
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "corpus.between_reads") c.change(path);
    });
    EXPECT_FALSE(read_stable_active_markdown(path, root)) << c.what;
  }
}

// Whether the folder's file system is one whose change times prove a single read.
bool keeps_change_times(const fs::path& folder) {
  struct statfs fs{};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return type == EXT4_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == TMPFS_MAGIC;
}

// Waits until every file's change time lies more than two seconds behind the clock the
// kernel stamps it with, so that one read of it is proof enough.
void wait_until_settled(const std::vector<fs::path>& files) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const bool settled = std::ranges::all_of(files, [&](const fs::path& file) {
      struct stat st{};
      return ::stat(file.c_str(), &st) == 0 && st.st_ctim.tv_sec + 3 <= now.tv_sec;
    });
    if (settled) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the notes' change times never settled";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A note whose last change lies well in the past is read once; one just written is read
// twice, since a change within the clock's step may leave its change time as it was.
TEST_F(Corpus, OnlyASettledNoteIsTakenFromOneRead) {
  if (!keeps_change_times(root)) GTEST_SKIP() << "the temporary folder's file system keeps no usable change times";
  const auto settled = note("settled.md", "old enough");
  wait_until_settled({settled});
  const auto fresh = note("fresh.md", "just written");
  int second_reads = 0;
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "corpus.between_reads") ++second_reads;
  });
  auto read = read_stable_active_markdown(settled, root);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "old enough");
  EXPECT_EQ(second_reads, 0);
  read = read_stable_active_markdown(fresh, root);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "just written");
  EXPECT_EQ(second_reads, 1);
}

// A settled note that changes right after its one read is not taken from that read: the
// change stamps a new time, and the second read or the status after it sees the change.
TEST_F(Corpus, SettledNoteChangedAfterItsOneReadIsLeftOut) {
  const auto& cases = note_changes;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < std::size(cases); ++i) paths.push_back(note("n" + std::to_string(i) + ".md", "abcd"));
  wait_until_settled(paths);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "corpus.after_read") cases[i].change(paths[i]);
    });
    EXPECT_FALSE(read_stable_active_markdown(paths[i], root)) << cases[i].what;
  }
}

// The check after a scan answers what comparing a full scan with it answers, and reads
// no note whose settled status is unchanged.
TEST_F(Corpus, UnchangedCheckAgreesWithAFullScan) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> change;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"touched",
       [](const fs::path& f) {
         fs::last_write_time(f / "a.md", fs::last_write_time(f / "a.md") - std::chrono::hours(1));
       }},
      {"same size, other bytes", [](const fs::path& f) { write_text(f / "a.md", "ABCD"); }},
      {"grown", [](const fs::path& f) { write_text(f / "a.md", "abcde"); }},
      {"replaced by a copy",
       [](const fs::path& f) {
         write_text(f / "a.new", "abcd");
         fs::rename(f / "a.new", f / "a.md");
       }},
      {"removed", [](const fs::path& f) { fs::remove(f / "a.md"); }},
      {"added", [](const fs::path& f) { write_text(f / "c.md", "new"); }},
      {"hard-linked", [](const fs::path& f) { fs::create_hard_link(f / "a.md", f / "a-link.txt"); }},
      {"swapped for a link",
       [](const fs::path& f) {
         fs::rename(f / "a.md", f / "a.txt");
         fs::create_symlink(f / "a.txt", f / "a.md");
       }},
      {"folder swapped for a link",
       [](const fs::path& f) {
         fs::rename(f / "sub", f / "moved");
         fs::create_directory_symlink(f / "moved", f / "sub");
       }},
      {"added in a subfolder", [](const fs::path& f) { write_text(f / "sub" / "c.md", "new"); }},
      {"an inactive folder made active", [](const fs::path& f) { fs::rename(f / "archive", f / "kept"); }},
  };
  std::vector<fs::path> notes;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    notes.push_back(note(std::to_string(i) + "/a.md", "abcd"));
    notes.push_back(note(std::to_string(i) + "/sub/b.md", "efgh"));
    notes.push_back(note(std::to_string(i) + "/archive/c.md", "ijkl"));
  }
  wait_until_settled(notes);
  const bool settled = keeps_change_times(root);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path folder = root / std::to_string(i);
    auto before = scan_active_corpus(folder, ActiveCorpusBudget::standard());
    ASSERT_TRUE(before);
    ASSERT_EQ(before->files.size(), 2u);
    cases[i].change(folder);
    int reads = 0, walks = 0;
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "corpus.after_read") ++reads;
      if (point == "corpus.walk") ++walks;
    });
    auto unchanged = active_corpus_unchanged(folder, ActiveCorpusBudget::standard(), *before);
    ASSERT_TRUE(unchanged) << cases[i].what;
    const int listed = walks;
    auto full = scan_active_corpus(folder, ActiveCorpusBudget::standard());
    ASSERT_TRUE(full);
    EXPECT_EQ(*unchanged, *full == *before) << cases[i].what;
    EXPECT_EQ(*unchanged, i <= 1) << cases[i].what;
    if (i == 0 && settled) {
      EXPECT_EQ(reads, 0) << "an unchanged settled note is not read again";
    }
    if (i <= 1 && settled) {
      EXPECT_EQ(listed, 0) << "folders whose entries are unchanged are not listed again: " << cases[i].what;
    }
  }
  // Another folder's revision is never this one's.
  auto other = scan_active_corpus(root / "0", ActiveCorpusBudget::standard());
  ASSERT_TRUE(other);
  auto unchanged = active_corpus_unchanged(root / "1", ActiveCorpusBudget::standard(), *other);
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(*unchanged);
}

// A folder swapped for a link once the check after a scan has found the folders
// unchanged, before it takes the notes' statuses through them, is seen: the check
// answers changed.
TEST_F(Corpus, AFolderSwappedDuringTheCheckIsSeen) {
  if (!keeps_change_times(root)) GTEST_SKIP() << "the temporary folder's file system keeps no usable change times";
  const std::vector<fs::path> notes = {note("a.md", "abcd"), note("sub/b.md", "efgh"), note("sub/c.md", "ijkl")};
  wait_until_settled(notes);
  auto before = scan_active_corpus(root, ActiveCorpusBudget::standard());
  ASSERT_TRUE(before);
  ASSERT_TRUE(before->walk);
  // The kept walk charges again what a walk alone charges, not what the reads beside it did.
  const ActiveCorpusBudget alone = ActiveCorpusBudget::standard();
  ASSERT_TRUE(walk_active_corpus(root, alone));
  EXPECT_EQ(before->walk->charged.files, alone.usage().files);
  EXPECT_EQ(before->walk->charged.dirs, alone.usage().dirs);
  EXPECT_EQ(before->walk->charged.path_bytes, alone.usage().path_bytes);
  bool swapped = false;
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point != "corpus.folders_held" || swapped) return;
    swapped = true;
    fs::rename(root / "sub", root / "moved");
    fs::create_directory_symlink(root / "moved", root / "sub");
  });
  auto unchanged = active_corpus_unchanged(root, ActiveCorpusBudget::standard(), *before);
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(*unchanged);
}

// The graph's reader takes only what a scan would: the names and places it refuses.
TEST_F(Corpus, BoundedCandidateTakesOnlyActiveMdNotes) {
  struct Case {
    std::string relative;
    bool taken;
  };
  const Case cases[] = {{"a.md", true},         {"a.b.md", true},        {"sub/c.md", true},
                        {"upper.MD", false},     {".md", false},          {"a.markdown", false},
                        {"archive/d.md", false}, {".hidden/e.md", false}, {"linked/c.md", false}};
  note("sub/c.md");
  fs::create_directory_symlink(root / "sub", root / "linked");
  const auto budget = ActiveCorpusBudget::standard();
  for (const auto& c : cases) {
    if (!fs::exists(root / c.relative)) note(c.relative, "text " + c.relative);
    auto read = read_bounded_candidate(root / c.relative, root, budget);
    EXPECT_EQ(read.has_value(), c.taken) << c.relative;
    if (read) {
      EXPECT_EQ(read->path, root / fs::path(c.relative).lexically_normal()) << c.relative;
    }
  }
  note("f.md", "\xff\xfe");
  EXPECT_FALSE(read_bounded_candidate(root / "f.md", root, budget));
  auto elapsed = ActiveCorpusBudget::standard();
  elapsed.deadline = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_bounded_candidate(root / "a.md", root, elapsed));
}

TEST_F(Corpus, RevisionsCompareDigestsAndIdentitiesNotTimes) {
  const auto path = note("a.md", "same\n");
  note("b.md");
  const auto first = scan_ok();
  EXPECT_EQ(first, scan_ok());

  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  EXPECT_EQ(first, scan_ok());

  fs::rename(path, root / "a.old");
  write_text(path, "same\n");  // same text, new inode
  fs::remove(root / "a.old");
  EXPECT_NE(first, scan_ok());
}

TEST_F(Corpus, CandidateReReadNeedsTheRecordedNote) {
  const auto a = note("a.md", "one\n");
  const auto b = note("b.md", "two\n");
  auto budget = ActiveCorpusBudget::standard();
  budget.max_files = 3;  // two scanned, one re-read left
  const auto revision = scan_ok(budget);

  write_text(b, "changed\n");
  EXPECT_FALSE(read_corpus_candidate(revision, b));  // spends the last file
  const auto late = note("late.md");
  EXPECT_FALSE(read_corpus_candidate(revision, late));
  EXPECT_FALSE(read_corpus_candidate(revision, a));  // budget spent
}

TEST_F(Corpus, CandidateReReadReturnsAnUnchangedNote) {
  const auto a = note("a.md", "one\n");
  const auto revision = scan_ok();
  auto read = read_corpus_candidate(revision, a);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "one\n");
  write_text(a, "two\n");
  EXPECT_FALSE(read_corpus_candidate(revision, a));
}

TEST_F(Corpus, ResolveConfinesNotesToActiveNamesBelowTheRoot) {
  note("sub/a.md");
  note("archive/a.md");
  fs::create_directory_symlink(root / "sub", root / "linked");
  EXPECT_EQ(resolve_active_corpus_path(root / "sub/./a.md", root), root / "sub/a.md");
  EXPECT_FALSE(resolve_active_corpus_path(root / "sub/../sub/a.md", root));
  EXPECT_FALSE(resolve_active_corpus_path(root / "linked/a.md", root));
  EXPECT_FALSE(resolve_active_corpus_path(root / "archive/a.md", root));
  EXPECT_FALSE(resolve_active_corpus_path(root, root));
  EXPECT_FALSE(resolve_active_corpus_path(root / "sub/missing.md", root));
  EXPECT_FALSE(resolve_active_corpus_path("/etc/passwd", root));
}

TEST_F(Corpus, ResolveTakesARootReachedThroughALink) {
  note("sub/a.md");
  TempDir other;
  const fs::path alias = fs::canonical(other.path()) / "alias";
  fs::create_directory_symlink(root, alias);
  EXPECT_EQ(resolve_active_corpus_path(alias / "sub/a.md", root), root / "sub/a.md");
}

// Kinds come from the listing where it gives them: a fifo or a dangling link named like
// a note is no candidate, a directory named like one is walked, and every entry still
// charges its path.
TEST_F(Corpus, WalkAdmitsEveryKindOfEntryAsBefore) {
  ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink(root / "nowhere", root / "dangling.md");
  const auto inner = note("folder.md/n.md");
  const auto revision = scan_ok();
  EXPECT_EQ(scanned_names(revision), (std::set<std::string>{"folder.md/n.md"}));
  EXPECT_EQ(revision.budget.usage().files, 1u);
  EXPECT_EQ(revision.budget.usage().dirs, 2u);
  // The root twice (the scan, then the walk), each entry once, the note twice more
  // (its read and its record).
  const std::size_t entries = (root / "pipe.md").native().size() + (root / "dangling.md").native().size() +
                              (root / "folder.md").native().size() + inner.native().size();
  EXPECT_EQ(revision.budget.usage().path_bytes, 2 * root.native().size() + entries + 2 * inner.native().size());
}

// A mapping scan maps each note it records once, with its text, and nothing it leaves
// out; it still charges the texts' bytes though it drops them.
TEST_F(Corpus, MappingScanMapsExactlyTheNotesItRecords) {
  for (int i = 0; i < 150; ++i) note("m" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
  note("bad.md", "\xff not text");
  note(".hidden.md");
  std::mutex lock;
  std::vector<fs::path> mapped;
  std::uint64_t bytes = 0;
  auto revision = scan_active_corpus_mapping(root, ActiveCorpusBudget::standard(), [&](const StableActiveMarkdown& n) {
    std::lock_guard guard(lock);
    mapped.push_back(n.path);
    bytes += n.text.size();
    EXPECT_EQ(n.text.rfind("note ", 0), 0u) << n.path;
  });
  ASSERT_TRUE(revision);
  std::vector<fs::path> recorded;
  for (const auto& [path, _] : revision->files) recorded.push_back(path);
  std::sort(mapped.begin(), mapped.end());
  EXPECT_EQ(mapped, recorded);
  EXPECT_EQ(recorded.size(), 150u);
  EXPECT_EQ(revision->left_out, 2u);
  EXPECT_EQ(revision->budget.usage().bytes, bytes);
  EXPECT_EQ(scan_ok().budget.usage().bytes, bytes);  // the plain scan, which drops texts too
}

// A mapping scan the byte ceiling cuts maps only notes whose bytes fit under it, so
// what the mapper made is what was read before the cut.
TEST_F(Corpus, AMappingScanCutByTheByteCeilingMapsOnlyWhatFits) {
  for (int i = 0; i < 40; ++i) note("n" + std::to_string(i) + ".md", "note " + std::to_string(i) + "\n");
  auto budget = ActiveCorpusBudget::standard();
  budget.max_bytes = 50;
  std::mutex lock;
  std::size_t mapped = 0;
  std::uint64_t bytes = 0;
  auto revision = scan_active_corpus_mapping(root, budget, [&](const StableActiveMarkdown& n) {
    std::lock_guard guard(lock);
    ++mapped;
    bytes += n.text.size();
  });
  ASSERT_FALSE(revision);
  EXPECT_EQ(revision.error(), ActiveCorpusError::CeilingExceeded);
  EXPECT_GT(mapped, 0u);
  EXPECT_LT(mapped, 40u);
  EXPECT_LE(bytes, 50u);
}

// The rule as first written, walking up from the note: the nearest ancestor whose
// canonical form is the root, then each name below it active and, under lstat, no link.
std::optional<fs::path> resolve_by_walking_up(const fs::path& note, const fs::path& root) {
  const fs::path absolute = note.is_absolute() ? note : fs::current_path() / note;
  fs::path normal;
  for (const auto& part : absolute) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    normal /= part;
  }
  std::vector<std::string> names;
  for (fs::path at = normal;; at = at.parent_path()) {
    std::error_code ec;
    if (const auto real = fs::canonical(at, ec); !ec && real == root) break;
    if (!at.has_relative_path()) return std::nullopt;
    names.push_back(at.filename().native());
  }
  if (names.empty()) return std::nullopt;
  fs::path out = root;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (is_inactive_corpus_dir_name(*name)) return std::nullopt;
    out = out.native() + "/" + *name;
    struct stat st{};
    if (::lstat(out.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return out;
}

// Links inside the root to the root itself, to a subfolder and out of it, inactive
// names above and below a link, "..", the root, relative paths: the answer is the one
// the walk up gives.
TEST_F(Corpus, ResolveAgreesWithTheWalkUpFromTheNote) {
  note("a.md");
  note("sub/a.md");
  note("archive/a.md");
  TempDir other;
  const fs::path away = fs::canonical(other.path());
  write_text(away / "a.md", "x");
  fs::create_directory_symlink(root, root / "self");
  fs::create_directory_symlink(root, root / "sub/up");
  fs::create_directory_symlink(root, root / "archive/back");
  fs::create_directory_symlink(root / "sub", root / "linked");
  fs::create_directory_symlink(away, root / "away");
  fs::create_symlink(root / "a.md", root / "sub/link.md");
  struct Case {
    std::string note;  // below the root unless absolute
    std::optional<std::string> resolved;
  };
  const std::vector<Case> cases{
      {"a.md", "a.md"},
      {"sub/a.md", "sub/a.md"},
      {"sub/./a.md", "sub/a.md"},
      {"sub//a.md", "sub/a.md"},
      {"sub/", "sub"},
      {"sub/../sub/a.md", std::nullopt},
      {"", std::nullopt},  // the root itself
      {"missing.md", std::nullopt},
      {"sub/missing/a.md", std::nullopt},
      {"archive/a.md", std::nullopt},
      {"Archive/a.md", std::nullopt},
      {"self/a.md", "a.md"},
      {"self/sub/a.md", "sub/a.md"},
      {"sub/up/a.md", "a.md"},
      {"archive/back/a.md", "a.md"},
      {"self/archive/a.md", std::nullopt},
      {"self", std::nullopt},
      {"linked/a.md", std::nullopt},
      {"self/linked/a.md", std::nullopt},
      {"away/a.md", std::nullopt},
      {"sub/link.md", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path path = c.note.starts_with('/') ? fs::path(c.note) : fs::path(root.native() + "/" + c.note);
    const auto expected = c.resolved ? std::optional<fs::path>(root / *c.resolved) : std::nullopt;
    EXPECT_EQ(resolve_active_corpus_path(path, root), expected) << c.note;
    EXPECT_EQ(resolve_by_walking_up(path, root), expected) << c.note;
  }
  ScopedCwd cwd(root / "sub");
  for (const std::string relative : {"a.md", "./a.md", "up/a.md", "link.md", "../a.md"}) {
    EXPECT_EQ(resolve_active_corpus_path(relative, root), resolve_by_walking_up(relative, root)) << relative;
  }
  EXPECT_EQ(resolve_active_corpus_path("a.md", root), root / "sub/a.md");
}

// The front of a note ends where split_frontmatter ends the front matter, wherever the
// closing line falls against the pieces it is read in; a note without front matter
// gives nothing, and the part read must be UTF-8.
TEST_F(Corpus, HeadEndsWithTheFrontMatter) {
  const ActiveCorpusBudget budget = ActiveCorpusBudget::standard();
  const std::string body = "\nBody " + std::string(9000, 'b') + "\n---\nmore\n";
  for (std::size_t length : {0u, 10u, 4085u, 4086u, 4087u, 4088u, 4089u, 4092u, 4093u, 8180u, 8190u, 20000u}) {
    SCOPED_TRACE(length);
    const std::string front = "---\ntitle: x\nfill: '" + std::string(length, 'f') + "'";
    const std::string text = front + "\n---" + body;
    const fs::path path = note("n.md", text);
    auto head = read_active_markdown_head_within(path, root, budget);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->head, front + "\n---");
    EXPECT_EQ(split_frontmatter(head->head).frontmatter, split_frontmatter(text).frontmatter);
    EXPECT_EQ(head->status.st_size, static_cast<off_t>(text.size()));
  }
  struct Case {
    std::string text;
    std::optional<std::string> head;
  } cases[] = {
      {"", ""},
      {"--", "--"},
      {"no front matter\n" + std::string(10000, 'x'), ""},
      {"no front matter " + std::string(4095, 'x') + "\xc3\xa9 split by the first piece", ""},
      {"---\nunclosed: yes\n", "---\nunclosed: yes\n"},
      {"---\n---", "---\n---"},
      {"---\ntitle: x\n---\ncaf\xe9 in the body only\n", "---\ntitle: x\n---"},
      {"---\ntitle: caf\xe9\n---\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto head = read_active_markdown_head_within(note("n.md", c.text), root, budget);
    ASSERT_EQ(head.has_value(), c.head.has_value());
    if (head) {
      EXPECT_EQ(head->head, *c.head);
    }
  }
  // Taken as a stable read takes a note: not a second link, not inactive, not a link.
  fs::create_hard_link(note("one.md"), root / "two.md");
  EXPECT_FALSE(read_active_markdown_head_within(root / "one.md", root, budget));
  EXPECT_FALSE(read_active_markdown_head_within(note("archive/a.md"), root, budget));
  fs::create_symlink(note("target.md"), root / "link.md");
  EXPECT_FALSE(read_active_markdown_head_within(root / "link.md", root, budget));
  // A linked folder on the way is refused too, and a path with "." in it is the note's.
  note("real/c.md", "---\ntitle: c\n---");
  fs::create_directory_symlink(root / "real", root / "linked");
  EXPECT_FALSE(read_active_markdown_head_within(root / "linked/c.md", root, budget));
  auto dotted = read_active_markdown_head_within(root / "real/./c.md", root, budget);
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->path, root / "real/c.md");
  EXPECT_EQ(dotted->head, "---\ntitle: c\n---");
}

// A front read while its note changes, moves or comes to be reached through a link is
// not taken: the path must still name the opened file, unchanged, after the read.
TEST_F(Corpus, HeadOfANoteChangedWhileReadIsNotTaken) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"grown", [](const fs::path& p) { write_text(p, "---\ntitle: a\n---\nmore\n"); }},
      {"touched", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }},
      {"replaced",
       [](const fs::path& p) {
         write_text(p.native() + ".new", "---\ntitle: a\n---\n");
         fs::rename(p.native() + ".new", p);
       }},
      {"moved away", [](const fs::path& p) { fs::rename(p, p.parent_path() / "elsewhere.md"); }},
      {"reached through a link",
       [this](const fs::path&) {
         fs::rename(root / "sub", root / "real");
         fs::create_directory_symlink(root / "real", root / "sub");
       }},
  };
  const ActiveCorpusBudget budget = ActiveCorpusBudget::standard();
  for (const auto& c : cases) {
    fs::remove_all(root / "sub");
    fs::remove_all(root / "real");
    const auto path = note("sub/a.md", "---\ntitle: a\n---\n");
    ASSERT_TRUE(read_active_markdown_head_within(path, root, budget)) << c.what;
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "corpus.after_head") c.change(path);
    });
    EXPECT_FALSE(read_active_markdown_head_within(path, root, budget)) << c.what;
  }
}

TEST_F(Corpus, WalkFindsWhatTheScanReads) {
  note("a.md");
  note("sub/b.md");
  note("archive/c.md");
  note("d.txt");
  const fs::path first = note("e.md");
  fs::create_hard_link(first, root / "f.md");
  auto walked = walk_active_corpus(root, ActiveCorpusBudget::standard());
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->root, root);
  std::set<std::string> names;
  for (const auto& c : walked->candidates) names.insert(fs::path(c).lexically_relative(root).string());
  // The second link is found by the walk and refused by the read.
  EXPECT_EQ(names, (std::set<std::string>{"a.md", "sub/b.md", "e.md", "f.md"}));
  ActiveCorpusBudget small = ActiveCorpusBudget::standard();
  small.max_files = 3;
  ASSERT_FALSE(walk_active_corpus(root, small));
  EXPECT_EQ(walk_active_corpus(root, small).error(), ActiveCorpusError::CeilingExceeded);
}

// A library larger than the walk's first part is read while the walk goes on: every
// note it finds is read once, and a ceiling the walk passes late still fails the scan.
TEST_F(Corpus, ALargeLibraryIsReadWhileItIsWalked) {
  std::set<std::string> written;
  for (int d = 0; d < 6; ++d)
    for (int i = 0; i < 200; ++i) {
      const std::string name = "d" + std::to_string(d) + "/n" + std::to_string(i) + ".md";
      note(name, "note " + name);
      written.insert(name);
    }
  note("archive/left.md", "inactive");
  std::map<std::string, int> visits;
  std::mutex lock;
  auto mapped = scan_active_corpus_mapping(root, ActiveCorpusBudget::standard(), [&](const StableActiveMarkdown& n) {
    const std::lock_guard held(lock);
    ++visits[n.path.lexically_relative(root).string()];
  });
  ASSERT_TRUE(mapped);
  std::set<std::string> recorded, seen;
  for (const auto& [path, _] : mapped->files) recorded.insert(fs::path(path).lexically_relative(root).string());
  for (const auto& [name, count] : visits) {
    seen.insert(name);
    EXPECT_EQ(count, 1) << name;
  }
  EXPECT_EQ(recorded, written);
  EXPECT_EQ(seen, written);
  EXPECT_EQ(mapped->budget.usage().files, written.size());

  auto ceiling = ActiveCorpusBudget::standard();
  ceiling.max_files = 1'100;
  EXPECT_EQ(scan_active_corpus(root, ceiling).error(), ActiveCorpusError::CeilingExceeded);
}

}  // namespace
}  // namespace orvane::note::markdown
