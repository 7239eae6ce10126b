// The importers' own rules as tables (title slugs, Granola sections), notes created
// without ever replacing a file, the default export folder without a home, and the
// steps an import reports to its caller. The program's tests run the same imports
// through `pellum import` and check what it prints.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/agents/import_granola.hpp"
#include "orvane/agents/import_note.hpp"
#include "orvane/agents/import_text.hpp"
#include "support/env.hpp"
#include "support/forked.hpp"

namespace orvane::agents::importers {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_text;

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
  orvane::testing::TempDir dir;
  const mode_t old_mask = ::umask(0);
  auto written = create_note(dir.path(), "a.md", "text\n");
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, NoteCreated::Written);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(dir / "a.md"), "text\n");

  EXPECT_EQ(create_note(dir.path(), "a.md", "other\n"), NoteCreated::Exists);
  EXPECT_EQ(read_text(dir / "a.md"), "text\n");
  fs::create_symlink(dir / "elsewhere.md", dir / "link.md");
  EXPECT_EQ(create_note(dir.path(), "link.md", "other\n"), NoteCreated::Exists);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.md"));
  for (const char* name : {"../up.md", "..", "", "a/b.md"}) EXPECT_FALSE(create_note(dir.path(), name, "x")) << name;
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "up.md"));
}

// Without a home directory the default folder is an error, not the temporary directory.
TEST(GranolaDefaultDir, NoHomeFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become a user without an account";
  orvane::testing::ForkedChild child([] {
    if (::setuid(54321) != 0) return 2;
    ::unsetenv("HOME");
    return default_granola_dir() ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
  orvane::testing::ForkedChild relative([] {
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
};

// Each file's step reaches the caller with the file, the note's name and the reason for
// a skip, whether or not the caller shows it; a real run after a dry run writes what
// the dry run announced, and the third run skips it.
TEST(ImportSteps, EveryFileIsReportedToTheCaller) {
  orvane::testing::TempDir dir;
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
       {{K::Skipped, ".hidden.md", "", "hidden path"}, {K::Skipped, "a.md", "2024-05-06-alpha.md", "output exists"}}},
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
