// The importers' own rules as tables (title slugs, Granola sections), notes created
// without ever replacing a file, the default export folder without a home, the steps
// an import reports to its caller (what was skipped and why, what of a front matter
// was not taken), and the note ceiling no import may pass. The program's tests run the same imports
// through `pellum import` and check what it prints.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "orvane/agents/import_granola.hpp"
#include "orvane/agents/import_note.hpp"
#include "orvane/agents/import_text.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/kill_at.hpp"

namespace orvane::agents::importers {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::read_text;

TEST(TitleSlug, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Q3 Planning: Kick-off!", "q3-planning-kick-off"},
      {"  Weekly   Sync  ", "weekly-sync"},
      {"Café Über", "café-über"},
      {"!!!", ""},
      {"2024 05 02 standup", "2024-05-02-standup"},
      {"../../etc/passwd", "etc-passwd"},
      {"a\xff" "b", "a-b"},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(title_slug(title), slug) << title;
}

TEST(GranolaSection, Table) {
  const std::string text =
      "# Meeting: x\r\n## Your Notes\r\nfirst\r\n\r\n## Your Notes\r\nsecond\r\n## Transcript\r\n  Ann: hi  \r\n";
  EXPECT_EQ(granola_section(text, "## Your Notes"), "first\n\nsecond");
  EXPECT_EQ(granola_section(text, "## Transcript"), "Ann: hi");
  EXPECT_EQ(granola_section(text, "## Summary"), std::nullopt);
  EXPECT_EQ(granola_section("## Transcript\n\n  \n## Next\n", "## Transcript"), std::nullopt);
}

// Notes are created, never written over: a name taken at the last moment (a file, or a
// link to somewhere else) is reported and left alone; the note is owner-only whatever
// the umask; a name that is not one plain entry is refused.
TEST(CreateNote, NeverReplacesAndIsOwnerOnly) {
  orvane::test_support::TempDir dir;
  orvane::note::markdown::LibraryIds library;
  const mode_t old_mask = ::umask(0);
  auto written = create_note(dir.path(), "a.md", "text\n", library);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, NoteCreated::Written);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(dir / "a.md"), "text\n");

  EXPECT_EQ(create_note(dir.path(), "a.md", "other\n", library), NoteCreated::Exists);
  EXPECT_EQ(read_text(dir / "a.md"), "text\n");
  fs::create_symlink(dir / "elsewhere.md", dir / "link.md");
  EXPECT_EQ(create_note(dir.path(), "link.md", "other\n", library), NoteCreated::Exists);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.md"));
  for (const char* name : {"../up.md", "..", "", "a/b.md"}) EXPECT_FALSE(create_note(dir.path(), name, "x", library)) << name;
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "up.md"));
}

// Without a home directory the default folder is an error, not the temporary directory.
TEST(GranolaDefaultDir, NoHomeFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become a user without an account";
  orvane::test_support::ForkedChild child([] {
    if (::setuid(54321) != 0) return 2;
    ::unsetenv("HOME");
    return default_granola_dir() ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
  orvane::test_support::ForkedChild relative([] {
    if (::setuid(54321) != 0) return 2;
    ::setenv("HOME", "relative/home", 1);
    return default_granola_dir() ? 1 : 0;
  });
  EXPECT_EQ(relative.wait(), 0);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Seen {
  ImportStep::Kind kind;
  std::string source;  // relative to the export folder
  std::string note;
  std::string reason;
  bool operator==(const Seen&) const = default;
  friend void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << static_cast<int>(s.kind) << ", " << s.source << ", " << s.note << ", " << s.reason << "}";
  }
};

// Each file's step reaches the caller with the file, the note's name and the reason for
// a skip, whether or not the caller shows it; a real run after a dry run writes what
// the dry run announced, and the third run skips it.
TEST(ImportSteps, EveryFileIsReportedToTheCaller) {
  orvane::test_support::TempDir dir;
  const fs::path src = dir / "archive";
  const fs::path out = dir / "notes";
  write(src / "a.md", "# Alpha\nDate: 2024-05-06\n");
  write(src / ".hidden.md", "x\n");
  std::vector<Seen> seen;
  const ImportObserver observe = [&](const ImportStep& step) {
    seen.push_back({step.kind, step.source.lexically_relative(src).string(), step.note, step.reason});
  };
  using K = ImportStep::Kind;
  const std::vector<std::pair<bool, std::vector<Seen>>> runs = {
      {true, {{K::Skipped, ".hidden.md", "", "hidden path"}, {K::WouldImport, "a.md", "2024-05-06-alpha.md", ""}}},
      {false, {{K::Skipped, ".hidden.md", "", "hidden path"}, {K::Imported, "a.md", "2024-05-06-alpha.md", ""}}},
      {false,
       {{K::Skipped, ".hidden.md", "", "hidden path"}, {K::Skipped, "a.md", "2024-05-06-alpha.md", "already imported"}}},
  };
  for (const auto& [dry_run, expected] : runs) {
    seen.clear();
    auto counts = import_text_archive(src, dry_run, out, observe);
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(seen, expected);
  }
  EXPECT_TRUE(fs::exists(out / "2024-05-06-alpha.md"));

  const fs::path export_dir = dir / "granola";
  write(export_dir / "m.md", "# Meeting: Retro\n");
  for (const auto& [dry_run, kind] : {std::pair{true, K::WouldImport}, {false, K::Imported}, {false, K::Skipped}}) {
    seen.clear();
    auto counts = import_granola(export_dir, dry_run, out, [&](const ImportStep& step) {
      seen.push_back({step.kind, step.source.lexically_relative(export_dir).string(), step.note, step.reason});
    });
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(seen, (std::vector<Seen>{{kind, "m.md", "2026-01-01-retro.md", kind == K::Skipped ? "exists" : ""}}));
  }
}

// A name another note of the library holds (in the meetings folder, a memo or a
// dictation of that name, whatever kind of entry it is) stays that note's: the meeting
// takes the first free numbered name, as a recording does, and the entry is untouched.
// Only the file's own earlier import is skipped: the same path of the archive, still
// holding the file's text; an earlier import of another file, or of this path when its
// text has changed, is another note.
TEST(ImportSteps, ATakenNameGivesTheNextFreeOne) {
  using K = ImportStep::Kind;
  const auto run = [](const fs::path& src, const fs::path& out, bool dry_run = false) {
    std::vector<Seen> seen;
    auto counts = import_text_archive(src, dry_run, out, [&](const ImportStep& step) {
      seen.push_back({step.kind, step.source.lexically_relative(src).string(), step.note, step.reason});
    });
    EXPECT_TRUE(counts) << counts.error().text();
    return seen;
  };
  const auto holders = std::vector<std::pair<std::string, std::function<void(const fs::path&)>>>{
      {"a note", [](const fs::path& at) { write(at, "kept\n"); }},
      {"a link", [](const fs::path& at) { fs::create_symlink("/nowhere", at); }},
      {"a folder", [](const fs::path& at) { fs::create_directories(at); }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const char* folder : {"", "memos", "dictations"}) {
    for (const auto& [kind, make] : holders) {
      SCOPED_TRACE(fmt::format("{} in '{}'", kind, folder));
      orvane::test_support::TempDir dir;
      const fs::path src = dir / "archive";
      const fs::path out = dir / "notes";
      write(src / "a.md", "# Alpha\nDate: 2024-05-06\n");
      fs::create_directories(out / folder);
      make(out / folder / "2024-05-06-alpha.md");
      EXPECT_EQ(run(src, out, true), (std::vector<Seen>{{K::WouldImport, "a.md", "2024-05-06-alpha-2.md", ""}}));
      EXPECT_EQ(run(src, out), (std::vector<Seen>{{K::Imported, "a.md", "2024-05-06-alpha-2.md", ""}}));
      EXPECT_EQ(run(src, out), (std::vector<Seen>{{K::Skipped, "a.md", "2024-05-06-alpha-2.md", "already imported"}}));
      if (kind == "a note") EXPECT_EQ(read_text(out / folder / "2024-05-06-alpha.md"), "kept\n");
    }
  }
  orvane::test_support::TempDir dir;
  const fs::path out = dir / "notes";
  write(dir / "first" / "a.md", "# Alpha\nDate: 2024-05-06\n\nthe first meeting\n");
  write(dir / "second" / "a.md", "# Alpha\nDate: 2024-05-06\n\nanother meeting\n");
  write(dir / "third" / "b.md", "# Alpha\nDate: 2024-05-06\n\nthe first meeting\n");
  EXPECT_EQ(run(dir / "first", out), (std::vector<Seen>{{K::Imported, "a.md", "2024-05-06-alpha.md", ""}}));
  EXPECT_EQ(run(dir / "second", out), (std::vector<Seen>{{K::Imported, "a.md", "2024-05-06-alpha-2.md", ""}}));
  EXPECT_EQ(run(dir / "third", out), (std::vector<Seen>{{K::Imported, "b.md", "2024-05-06-alpha-3.md", ""}}));
  for (const char* source : {"first", "second"})
    EXPECT_EQ(run(dir / source, out).front().reason, "already imported") << source;
  write(dir / "first" / "a.md", "# Alpha\nDate: 2024-05-06\n\nthe first meeting, corrected\n");
  EXPECT_EQ(run(dir / "first", out), (std::vector<Seen>{{K::Imported, "a.md", "2024-05-06-alpha-4.md", ""}}));
}

// An import killed while its note is staged leaves nothing under the note's name, only
// a hidden staging file; the next import writes the note and sweeps the leftover.
TEST(ImportKilled, MidWriteLeavesNoFileUnderTheFinalName) {
  orvane::test_support::TempDir dir;
  const fs::path src = dir / "archive";
  const fs::path out = dir / "notes";
  write(src / "a.md", "# Alpha\nDate: 2024-05-06\n");
  const fs::path note = out / "2024-05-06-alpha.md";
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(out)) found.insert(entry.path().filename().string());
    return found;
  };
  const auto import = [&] { return import_text_archive(src, false, out, [](const ImportStep&) {}); };
  ASSERT_TRUE(orvane::test_support::dies_at<storage::policy_fs::seam>({"artifact.before_publish"},
                                                                   [&] { return import() ? 0 : 1; }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
  const auto staged = std::ranges::count_if(names(), [](const std::string& n) { return n.starts_with(".orvane-artifact-"); });
  EXPECT_EQ(staged, 1);

  auto counts = import();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->imported, 1u);
  EXPECT_EQ(read_text(note).substr(0, 4), "---\n");
  EXPECT_EQ(names(), (std::set<std::string>{std::string(note::meeting_mutation::mutation_dir_name), "2024-05-06-alpha.md"}));
}

// The ceiling is the readers' own: a note just under it is written and reads back as
// a note; a file whose note would pass it, or a file over it, is skipped with the
// reason and nothing is written for it. Both importers; the run goes on after a skip.
TEST(ImportCeiling, NothingIsWrittenThatNoReaderTakes) {
  orvane::test_support::TempDir dir;
  const fs::path src = dir / "archive";
  const fs::path out = dir / "notes";
  constexpr std::size_t ceiling = note::markdown::note_size_ceiling;
  EXPECT_EQ(too_large_reason(), "too large (over the 16 MiB a note may hold)");
  // The note adds its front matter and heading (about 150 bytes) to the file's text.
  write(src / "fits.md", "# Fits\nDate: 2024-05-06\n" + std::string(ceiling - 1024, 'a') + "\n");
  write(src / "note-too-large.md", "# Near\nDate: 2024-05-06\n" + std::string(ceiling - 40, 'b') + "\n");
  write(src / "over.md", "# Over\nDate: 2024-05-06\n" + std::string(ceiling + 1, 'c'));
  std::vector<Seen> seen;
  auto counts = import_text_archive(src, false, out, [&](const ImportStep& step) {
    seen.push_back({step.kind, step.source.lexically_relative(src).string(), step.note, step.reason});
  });
  ASSERT_TRUE(counts) << counts.error().text();
  using K = ImportStep::Kind;
  EXPECT_EQ(seen, (std::vector<Seen>{{K::Imported, "fits.md", "2024-05-06-fits.md", ""},
                                     {K::Skipped, "note-too-large.md", "2024-05-06-near.md", too_large_reason()},
                                     {K::Skipped, "over.md", "", too_large_reason()}}));
  // The staged writer's own control folder aside, only the note that fits is there.
  EXPECT_EQ(std::vector<std::string>({"2024-05-06-fits.md"}), [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().filename() != note::meeting_mutation::mutation_dir_name)
        names.push_back(entry.path().filename().string());
    return names;
  }());
  const fs::path root = fs::canonical(out);
  EXPECT_TRUE(note::markdown::read_stable_active_markdown(root / "2024-05-06-fits.md", root));

  const fs::path export_dir = dir / "granola";
  write(export_dir / "big.md", "# Meeting: Big\n## Transcript\n" + std::string(ceiling + 1, 'd'));
  write(export_dir / "small.md", "# Meeting: Small\n");
  seen.clear();
  auto granola = import_granola(export_dir, false, out, [&](const ImportStep& step) {
    seen.push_back({step.kind, step.source.lexically_relative(export_dir).string(), step.note, step.reason});
  });
  ASSERT_TRUE(granola) << granola.error().text();
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.source < b.source; });
  EXPECT_EQ(seen, (std::vector<Seen>{{K::Skipped, "big.md", "", too_large_reason()},
                                     {K::Imported, "small.md", "2026-01-01-small.md", ""}}));
  EXPECT_FALSE(fs::exists(out / "2026-01-01-big.md"));
}

// Front matter that cannot be read, or a date in it that does not read, is not taken
// silently: the note's step says what was dropped and where the date came from.
TEST(ImportFrontMatter, WhatIsNotTakenIsReported) {
  orvane::test_support::TempDir dir;
  const fs::path src = dir / "archive";
  std::string deep = "---\na: ";
  for (int i = 0; i < 10'000; ++i) deep += "[";
  deep += "\n---\nbody\n";
  std::string bomb = "---\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    bomb += fmt::format("a{}: &a{} [", i, i);
    for (int j = 0; j < 10; ++j) bomb += fmt::format("{}*a{}", j == 0 ? "" : ", ", i - 1);
    bomb += "]\n";
  }
  bomb += "---\nbody\n";
  struct Case {
    std::string file, text;
    std::string notice_start;  // empty: nothing to say
    std::string notice_end;
  };
  const std::vector<Case> cases = {
      {"a-deep.md", deep, "front matter could not be read (", "), so nothing was taken from it; dated from the file's time"},
      {"b-bomb.md", bomb, "front matter could not be read (", "), so nothing was taken from it; dated from the file's time"},
      {"c-bad-date.md", "---\ndate: 9999-99-99\ntitle: Kept\n---\nbody\n",
       "front matter date \"9999-99-99\" could not be read; dated from the file's time", ""},
      {"d-bad-date-2024-05-06.md", "---\ndate: nope\n---\nbody\n",
       "front matter date \"nope\" could not be read; dated from its file name", ""},
      {"e-bad-date-line.md", "---\ndate: 2024-02-30\n---\nDate: 2024-05-06\n",
       "front matter date \"2024-02-30\" could not be read; dated from its \"Date:\" line", ""},
      {"f-list.md", "---\n- a\n- b\n---\nbody\n",
       "front matter is not a mapping of keys to values, so nothing was taken from it; dated from the file's time", ""},
      {"g-fine.md", "---\ndate: 2024-05-06\ntitle: Fine\n---\nbody\n", "", ""},
      {"h-none.md", "just text\n", "", ""},
  };
  for (const auto& c : cases) write(src / c.file, c.text);
  std::map<std::string, std::string> notices;
  auto counts = import_text_archive(src, true, dir / "notes", [&](const ImportStep& step) {
    EXPECT_EQ(step.kind, ImportStep::Kind::WouldImport) << step.source << ": " << step.reason;
    notices[step.source.filename().string()] = step.notice;
  });
  ASSERT_TRUE(counts) << counts.error().text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(notices.contains(c.file));
    const std::string& notice = notices.at(c.file);
    if (c.notice_start.empty()) {
      EXPECT_EQ(notice, "");
    } else if (c.notice_end.empty()) {
      EXPECT_EQ(notice, c.notice_start);
    } else {
      EXPECT_TRUE(notice.starts_with(c.notice_start)) << notice;
      EXPECT_TRUE(notice.ends_with(c.notice_end)) << notice;
      EXPECT_GT(notice.size(), c.notice_start.size() + c.notice_end.size()) << notice;  // the reader's reason
    }
  }
}

struct DateCase {
  std::string file, text, date, notice;
};

// Each file imported with its date and notice, and its note read back as a note.
void expect_dates(const orvane::test_support::TempDir& dir, const std::vector<DateCase>& cases) {
  const fs::path src = dir / "archive";
  for (const auto& c : cases) write(src / c.file, c.text);
  std::map<std::string, ImportStep> steps;
  auto counts = import_text_archive(src, false, dir / "notes", [&](const ImportStep& step) {
    steps[step.source.filename().string()] = step;
  });
  ASSERT_TRUE(counts) << counts.error().text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(steps.contains(c.file));
    const ImportStep& step = steps.at(c.file);
    ASSERT_EQ(step.kind, ImportStep::Kind::Imported) << step.reason;
    EXPECT_EQ(step.notice, c.notice);
    const std::string note = read_text(dir / "notes" / step.note);
    EXPECT_NE(note.find("\ndate: " + c.date + "\n"), std::string::npos) << note;
    const auto read = note::markdown::read_frontmatter(note::markdown::split_frontmatter(note).frontmatter);
    EXPECT_TRUE(read) << note;
  }
}

// A date written with a zone keeps its offset in the note, whatever common form the
// date and zone took; a zone the reader cannot place keeps the wall time as local time,
// and the step says which zone it was; a date that reads only in part is not taken,
// and the step names it.
TEST(ImportFrontMatter, DatesKeepTheirZone) {
  orvane::test_support::TempDir dir;
  const std::vector<DateCase> cases = {
      {"a.md", "---\ndate: 2026-09-25T10:00:00+05:30\n---\nbody\n", "2026-09-25T10:00:00+05:30", ""},
      {"b.md", "---\ndate: 2026-09-25 10:00:00 +05:30\n---\nbody\n", "2026-09-25T10:00:00+05:30", ""},
      {"c.md", "---\ndate: '2026-09-25 10:00 +0530'\n---\nbody\n", "2026-09-25T10:00:00+05:30", ""},
      {"d.md", "# D\nDate: 2026-09-25 10:00 PDT\n", "2026-09-25T10:00:00-07:00", ""},
      {"e.md", "# E\nDate: 2026-09-25 10:00 UTC\n", "2026-09-25T10:00:00+00:00", ""},
      {"f.md", "---\ndate: 2026-09-25 10:00\n---\nbody\n", "2026-09-25T10:00:00", ""},
      {"g.md", "---\ndate: 2026-09-25 10:00 CEST\n---\nbody\n", "2026-09-25T10:00:00",
       "the time zone \"CEST\" of its front matter could not be placed, so its time was read as local time"},
      {"h.md", "# H\nDate: 2026-09-25 9:05 IST\n", "2026-09-25T09:05:00",
       "the time zone \"IST\" of its \"Date:\" line could not be placed, so its time was read as local time"},
      {"i.md", "# I\nDate: Mon, 28 Sep 2026 09:30:00 -0700\n", "2026-09-28T09:30:00-07:00", ""},
      {"j.md", "# J\nDate: 21 September 2026 09:30 -0400\n", "2026-09-21T09:30:00-04:00", ""},
      {"k.md", "# K\nDate: 28/09/2026 09:30\n", "2026-09-28T09:30:00", ""},
      {"l.md", "# L\nDate: 2026-09-25 24:00 Z\n", "2026-09-26T00:00:00+00:00", ""},
      {"m.md", "# M\nDate: 2026-09-25\t10:00 +05:30\n", "2026-09-25T10:00:00+05:30", ""},
      {"n.md", "# N\nDate: 2026-09-25 10:00 Europe/Berlin\n", "2026-09-25T10:00:00+02:00", ""},
      {"o.md", "# O\nDate: 2026-09-25\n", "2026-09-25T00:00:00", ""},
      // Read in part is not read: the line is named, and the date comes from elsewhere.
      {"2026-09-20-p.md", "# P\nDate: 2026-09-25 10:00 and later\n", "2026-09-20T00:00:00",
       "\"Date:\" line \"2026-09-25 10:00 and later\" could not be read; dated from its file name"},
      {"2026-09-20-q.md", "---\ndate: 2026-09-25 25:00\n---\nbody\n", "2026-09-20T00:00:00",
       "front matter date \"2026-09-25 25:00\" could not be read; dated from its file name"},
  };
  expect_dates(dir, cases);
}

// Every date the import writes is one the note's readers read: a local time the clocks
// skipped is written at the offset in force before the change and said; a date past
// the year 9999 is not read, and the note is dated from elsewhere; "UT" is universal
// time; a weekday the date contradicts is said, the date kept.
TEST(ImportFrontMatter, EveryDateWrittenIsOneTheReadersRead) {
  orvane::test_support::ScopedTz tz("Europe/Berlin");
  orvane::test_support::TempDir dir;
  const std::vector<DateCase> cases = {
      {"a.md", "# A\nDate: 2026-03-29 02:30\n", "2026-03-29T02:30:00+01:00",
       "the local time 2026-03-29 02:30 of its \"Date:\" line was skipped when the clocks changed, so it was read as 03:30"},
      {"b.md", "---\ndate: 2026-03-29 02:00:00\n---\nbody\n", "2026-03-29T02:00:00+01:00",
       "the local time 2026-03-29 02:00 of its front matter was skipped when the clocks changed, so it was read as 03:00"},
      {"c.md", "# C\nDate: 2026-03-29 02:30 CEST\n", "2026-03-29T02:30:00+01:00",
       "the time zone \"CEST\" of its \"Date:\" line could not be placed, so its time was read as local time; the local "
       "time 2026-03-29 02:30 of its \"Date:\" line was skipped when the clocks changed, so it was read as 03:30"},
      {"d.md", "# D\nDate: 2026-10-25 02:30\n", "2026-10-25T02:30:00", ""},
      {"2026-09-20-e.md", "# E\nDate: 9999-12-31 24:00\n", "2026-09-20T00:00:00",
       "\"Date:\" line \"9999-12-31 24:00\" could not be read; dated from its file name"},
      {"2026-09-20-f.md", "---\ndate: 9999-12-31 24:00 UTC\n---\nbody\n", "2026-09-20T00:00:00",
       "front matter date \"9999-12-31 24:00 UTC\" could not be read; dated from its file name"},
      {"g.md", "# G\nDate: 9999-12-31 23:59\n", "9999-12-31T23:59:00", ""},
      {"h.md", "# H\nDate: Mon, 28 Sep 2026 09:30:00 UT\n", "2026-09-28T09:30:00+00:00", ""},
      {"i.md", "# I\nDate: Tue, 28 Sep 2026 09:30:00 +0200\n", "2026-09-28T09:30:00+02:00",
       "the weekday \"Tue\" of its \"Date:\" line is not that of 2026-09-28, a Monday, so the date was taken without it"},
  };
  expect_dates(dir, cases);
}

// A file name that leads with its date gives the note that date, and its title is the
// rest of the name: the date is said once, in the note's name and nowhere in its title.
TEST(ImportNames, ADateLedFileNameGivesTheDateOnce) {
  orvane::test_support::TempDir dir;
  const fs::path src = dir / "archive";
  struct Case {
    const char* file;
    const char* title;
    const char* name;
  };
  const Case cases[] = {
      {"2026-12-23 memo.txt", "memo", "2026-12-23-memo.md"},
      {"2026-12-24-budget-call.md", "budget call", "2026-12-24-budget-call.md"},
      {"20261225_standup.txt", "standup", "2026-12-25-standup.md"},
      {"2026-12-26 0930 retro.txt", "retro", "2026-12-26-retro.md"},
      {"2026-12-27T09-30 plan.markdown", "plan", "2026-12-27-plan.md"},
      {"2026-12-28-.txt", "Imported note 2026-12-28", "2026-12-28-imported-note-2026-12-28.md"},
      {"2026-12-29.txt", "Imported note 2026-12-29", "2026-12-29-imported-note-2026-12-29.md"},
      {"notes 2026-12-30.txt", "notes 2026 12 30", "2026-12-30-notes-2026-12-30.md"},
  };
  for (const Case& c : cases) write(src / c.file, "hello\n");
  std::map<std::string, std::string> names;
  auto counts = import_text_archive(src, false, dir / "notes", [&](const ImportStep& step) {
    EXPECT_EQ(step.kind, ImportStep::Kind::Imported) << step.source << ": " << step.reason;
    names[step.source.filename().string()] = step.note;
  });
  ASSERT_TRUE(counts) << counts.error().text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(names.contains(c.file));
    EXPECT_EQ(names.at(c.file), c.name);
    const std::string note = read_text(dir / "notes" / c.name);
    EXPECT_NE(note.find(fmt::format("title: \"{}\"\n", c.title)), std::string::npos) << note;
  }
}

// Links, FIFOs and devices are not read: each is skipped with what it is.
TEST(ImportSteps, NonRegularFilesAreSkippedWithTheirReason) {
  orvane::test_support::TempDir dir;
  const fs::path src = dir / "archive";
  write(src / "real.md", "# Real\nDate: 2024-05-06\n");
  fs::create_symlink(src / "real.md", src / "link.md");
  ASSERT_EQ(::mkfifo((src / "pipe.md").c_str(), 0600), 0);
  const bool device = ::mknod((src / "null.txt").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  std::vector<Seen> seen;
  auto counts = import_text_archive(src, true, dir / "notes", [&](const ImportStep& step) {
    seen.push_back({step.kind, step.source.lexically_relative(src).string(), step.note, step.reason});
  });
  ASSERT_TRUE(counts) << counts.error().text();
  using K = ImportStep::Kind;
  std::vector<Seen> expected = {{K::Skipped, "link.md", "", "symbolic link (not followed)"}};
  if (device) expected.push_back({K::Skipped, "null.txt", "", "not a regular file (device)"});
  expected.push_back({K::Skipped, "pipe.md", "", "not a regular file (FIFO)"});
  expected.push_back({K::WouldImport, "real.md", "2024-05-06-real.md", ""});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(counts->skipped, expected.size() - 1);
}

// A title too long for a file name still names its note: the name is cut to one file
// name's bytes at a character boundary, the date kept, and two such notes (even from
// folders with long names) stay apart. Names that fit are untouched.
TEST(ImportNames, LongTitlesAreCutToOneFileName) {
  EXPECT_EQ(cut_to_fit("weekly-sync", 11), "weekly-sync");
  EXPECT_EQ(cut_to_fit("weekly-sync", 7), "weekly");
  EXPECT_EQ(cut_to_fit("caf\xc3\xa9", 4), "caf");
  EXPECT_EQ(note_file_name("2024-05-06T09:00:00", "weekly-sync"), "2024-05-06-weekly-sync.md");

  orvane::test_support::TempDir dir;
  const fs::path src = dir / "archive";
  const fs::path out = dir / "notes";
  std::string heading = "# ";
  for (int i = 0; i < 60; ++i) heading += "Überlegung ";
  const std::string folder(200, 'f');
  write(src / "a.md", heading + "\nDate: 2024-05-06\n");
  write(src / folder / "b.md", heading + "\nDate: 2024-05-06\n");
  write(src / folder / "c.md", heading + "\nDate: 2024-05-06\n");
  std::vector<std::string> names;
  auto counts = import_text_archive(src, false, out, [&](const ImportStep& step) {
    EXPECT_EQ(step.kind, ImportStep::Kind::Imported) << step.source << ": " << step.reason;
    names.push_back(step.note);
  });
  ASSERT_TRUE(counts) << counts.error().text();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_LE(name.size(), name_max);
    EXPECT_TRUE(name.starts_with("2024-05-06-")) << name;
    EXPECT_TRUE(name.ends_with(".md"));
    EXPECT_TRUE(base::text::valid_utf8(name));
    EXPECT_TRUE(fs::exists(out / name));
  }

  const fs::path export_dir = dir / "granola";
  write(export_dir / "m.md", "# Meeting: " + heading.substr(2) + "\n");
  auto granola = import_granola(export_dir, false, out, [&](const ImportStep& step) {
    EXPECT_EQ(step.kind, ImportStep::Kind::Imported) << step.reason;
    EXPECT_LE(step.note.size(), name_max);
  });
  ASSERT_TRUE(granola) << granola.error().text();
  EXPECT_EQ(granola->imported, 1u);
}

// The messages the program prints for an importer's failure, with the cause beneath
// the read and write failures only.
TEST(ImportErrors, TextsAndCauses) {
  const IoError denied(IoErrorKind::PermissionDenied, "Permission denied");
  const ImportError read = ImportError::Unreadable{"/x/m.md", denied};
  EXPECT_EQ(read.text(), "could not read /x/m.md");
  ASSERT_NE(read.cause(), nullptr);
  EXPECT_EQ(read.cause()->text(), denied.text());
  const ImportError write = ImportError::WriteFailed{"n.md", denied};
  EXPECT_EQ(write.text(), "could not write n.md");
  ASSERT_NE(write.cause(), nullptr);
  const ImportError folder = ImportError::Io{denied};
  EXPECT_EQ(folder.text(), denied.text());
  EXPECT_EQ(folder.cause(), nullptr);
  EXPECT_EQ(ImportError(ImportError::NotUtf8{"/x/m.md"}).text(),
            "could not read /x/m.md: stream did not contain valid UTF-8");
  EXPECT_EQ(ImportError(ImportError::TextFolderMissing{"/nowhere"}).text(),
            "Text import directory not found or not a directory: /nowhere");
}

}  // namespace
}  // namespace orvane::agents::importers
