// The day's journal page built over a day of notes against its golden text, the
// entry's place in a page, the description, the relative link, and the write: a page
// another writer changes meanwhile, a restricted note, a page that cannot be examined.
// PELLUM_REWRITE_GOLDEN=1 writes the golden page afresh (then review the difference).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "orvane/notes/daily_notes.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::notes::daily_notes {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using note::markdown::Frontmatter;
using orvane::test_support::read_text;
using orvane::test_support::write_text;

const fs::path golden_page = fs::path(PELLUM_FIXTURES_DIR) / "daily-page.md";

// 23:30 at UTC-5 is already the 5th in UTC: the page is the note's own day.
constexpr base::timefmt::DateTime evening{2025, 3, 4, 23, 30, 0, 0, -5 * 3600};

note::markdown::Decision decision(std::string text, std::optional<std::string> topic = std::nullopt) {
  note::markdown::Decision d;
  d.text = std::move(text);
  d.topic = std::move(topic);
  return d;
}

note::markdown::ActionItem task(std::string assignee, std::string what, std::string status,
                                std::optional<std::string> due = std::nullopt) {
  note::markdown::ActionItem item;
  item.assignee = std::move(assignee);
  item.task = std::move(what);
  item.status = std::move(status);
  item.due = std::move(due);
  return item;
}

class DailyNotes : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(meetings); }

  NoteRef note(const std::string& name, const std::string& title, ContentType type = ContentType::Meeting) {
    fs::create_directories((meetings / name).parent_path());
    write_text(meetings / name, "---\ntitle: x\n---\n");
    return {meetings / name, title, type};
  }
  std::expected<std::optional<fs::path>, IoError> append(const NoteRef& n, std::optional<std::string_view> summary = {},
                                                         const Frontmatter* fm = nullptr, const BacklinkSeams& seams = {}) {
    return append_backlink(n, evening, summary, fm, config, seams);
  }
  fs::path page_path() const { return config.path / "2025-03-04.md"; }
  std::string page() const { return read_text(page_path()); }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config.path)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  orvane::test_support::TempDir dir;
  fs::path meetings = dir / "meetings";
  config::DailyNotesConfig config{.enabled = true, .path = meetings / "daily"};
};

TEST_F(DailyNotes, ADayOfNotesBuildsThePage) {
  Frontmatter fm;
  fm.decisions = {decision("Ship on Friday", "release"), decision("Keep the beta open")};
  fm.action_items = {task("Dana", "Write the notes", "open", "2025-03-07"), task("Ben", "Book the room", "done"),
                     task("Ari", "Call the vendor", "Done")};
  const NoteRef planning = note("2025-03-04-planning.md", "Planning");
  auto first = append(planning, "## Summary\n\n- - Release plan agreed - with dates\n- second\n", &fm);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, page_path());
  EXPECT_EQ(page(),
            "# 2025-03-04\n\n## Meetings\n\n- [Planning](../2025-03-04-planning.md) — Release plan agreed - with dates\n"
            "  - **Decision**: Ship on Friday (release)\n  - **Decision**: Keep the beta open\n"
            "  - [ ] @Dana: Write the notes, due 2025-03-07\n  - [ ] @Ari: Call the vendor\n");
  EXPECT_EQ(orvane::test_support::mode_of(page_path()), 0600u);

  ASSERT_TRUE(append(note("2025-03-04-sync.md", "Sync"), "## Summary\n\n## Decisions\n\n"));
  ASSERT_TRUE(append(note("memos/idea.md", "Idea", ContentType::Memo), "  A paragraph that starts the summary.  \r\nmore\n"));
  const std::string long_bullet = "- " + std::string(130, 'a') + std::string(70, 'e') + "\u00e9";
  ASSERT_TRUE(append(note("dictation.md", "Dictated", ContentType::Dictation), long_bullet));
  // The first note again, as after the speaker pass: already linked, nothing changes.
  const std::string before = page();
  auto again = append(planning, "## Summary\n\n- something else\n", &fm);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, page_path());
  EXPECT_EQ(page(), before);

  if (std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr) write_text(golden_page, page());
  EXPECT_EQ(page(), read_text(golden_page));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"2025-03-04.md"});
}

TEST(DailyPage, EntryGoesAtTheEndOfItsSection) {
  const std::string e = "- [N](n.md)\n";
  const struct {
    const char* name;
    std::string page;
    std::string label;
    std::string expected;
  } cases[] = {
      {"empty page", "", "Meetings", "\n\n## Meetings\n\n" + e},
      {"page without a final line feed", "# D", "Notes", "# D\n\n## Notes\n\n" + e},
      {"a second kind after a blank line", "# D\n\n## Meetings\n\n- [A](a.md)\n", "Voice Memos",
       "# D\n\n## Meetings\n\n- [A](a.md)\n\n## Voice Memos\n\n" + e},
      {"before the next section's blank line", "## Meetings\n\n- [A](a.md)\n\n## Notes\n\n- [B](b.md)\n", "Meetings",
       "## Meetings\n\n- [A](a.md)\n" + e + "\n## Notes\n\n- [B](b.md)\n"},
      {"a last line running into the next heading", "## Meetings\n- [A](a.md)\n## Notes\n", "Meetings",
       "## Meetings\n- [A](a.md)\n" + e + "\n## Notes\n"},
      {"a last line without a line feed", "## Meetings\n- [A](a.md)", "Meetings", "## Meetings\n- [A](a.md)\n" + e},
      // The heading right after the section's own is not seen as its end.
      {"a heading on the next line", "## Meetings\n## Notes\n- x\n## Other\n", "Meetings",
       "## Meetings\n## Notes\n- x\n" + e + "\n## Other\n"},
      {"a heading on the next line, nothing after", "## Meetings\n## Notes\n", "Meetings",
       "## Meetings\n## Notes\n" + e},
      {"a deeper heading matches", "### Meetings\n- [A](a.md)\n", "Meetings", "### Meetings\n- [A](a.md)\n" + e},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_entry(c.page, c.label, e), c.expected) << c.name;
}

TEST(DailyPage, DescriptionIsTheFirstLineThatIsNoHeading) {
  std::string multibyte;
  for (int i = 0; i < 141; ++i) multibyte += "\u00e9";
  std::string cut_multibyte;
  for (int i = 0; i < 140; ++i) cut_multibyte += "\u00e9";
  const struct {
    const char* name;
    std::optional<std::string> summary;
    std::optional<std::string> expected;
  } cases[] = {
      {"no summary", std::nullopt, std::nullopt},
      {"only headings and blank lines", "## Summary\n\n   \n## Decisions\n", std::nullopt},
      {"a paragraph taken whole", "\n  First line of prose. \r\nSecond\n", "First line of prose."},
      {"an inner marker stays", "## S\n- Plan - then ship\n", "Plan - then ship"},
      {"two leading markers go", "- - twice\n", "twice"},
      {"a deeper heading is a line", "### Topic\n- a\n", "### Topic"},
      {"140 characters stay", std::string(140, 'x'), std::string(140, 'x')},
      {"141 characters are cut", std::string(141, 'x'), std::string(140, 'x') + "..."},
      {"characters, not bytes", "- " + multibyte, cut_multibyte + "..."},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> summary;
    if (c.summary) summary = *c.summary;
    EXPECT_EQ(description(summary), c.expected) << c.name;
  }
}

TEST_F(DailyNotes, LinkIsRelativeToTheResolvedFolder) {
  const NoteRef n = note("2025-03-04-x.md", "X");
  fs::create_directories(config.path);
  EXPECT_EQ(relative_link(n.path, config.path), "../2025-03-04-x.md");
  fs::create_directories(dir / "journal" / "days");
  fs::create_symlink(dir / "journal", dir / "j");
  EXPECT_EQ(relative_link(meetings / "." / "2025-03-04-x.md", dir / "j" / "days"), "../../meetings/2025-03-04-x.md");
  EXPECT_EQ(relative_link(meetings / "gone.md", config.path), (meetings / "gone.md").string());
}

TEST_F(DailyNotes, PageChangedDuringTheWriteIsReadAgain) {
  const NoteRef n = note("a.md", "A");
  int calls = 0;
  // Another writer adds its own entry once, between our read and our rename.
  const BacklinkSeams once{[&](const fs::path& page) {
    if (calls++ == 0) write_text(page, "# 2025-03-04\n\n## Notes\n\n- [Other](other.md)\n");
  }};
  auto linked = append(n, std::nullopt, nullptr, once);
  ASSERT_TRUE(linked) << linked.error().text();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(page(), "# 2025-03-04\n\n## Notes\n\n- [Other](other.md)\n\n## Meetings\n\n- [A](../a.md)\n");

  // A page that never holds still: three fresh starts, then the other writer's page stays.
  calls = 0;
  const BacklinkSeams always{[&](const fs::path& page) { write_text(page, fmt::format("# busy {}\n", calls++)); }};
  auto gave_up = append(note("b.md", "B"), std::nullopt, nullptr, always);
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(calls, MAX_RESTARTS + 1);
  EXPECT_NE(gave_up.error().text().find("kept changing"), std::string::npos) << gave_up.error().text();
  EXPECT_EQ(page(), "# busy 3\n");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"2025-03-04.md"});
}

TEST_F(DailyNotes, RestrictedOrDisabledWritesNothing) {
  Frontmatter fm;
  fm.sensitivity = note::markdown::Sensitivity::Restricted;
  fm.decisions = {decision("Settle the claim")};
  auto skipped = append(note("board.md", "Board"), "- secret\n", &fm);
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(*skipped, std::nullopt);
  EXPECT_FALSE(fs::exists(config.path));

  config.enabled = false;
  fm.sensitivity = note::markdown::Sensitivity::Normal;
  auto off = append(note("a.md", "A"), std::nullopt, &fm);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, std::nullopt);
  EXPECT_FALSE(fs::exists(config.path));
}

TEST_F(DailyNotes, LinkedPageKeepsItsLink) {
  fs::create_directories(config.path);
  write_text(dir / "journal.md", "# 2025-03-04\n");
  fs::create_symlink(dir / "journal.md", page_path());
  ASSERT_TRUE(append(note("a.md", "A")));
  EXPECT_TRUE(fs::is_symlink(page_path()));
  EXPECT_EQ(read_text(dir / "journal.md"), "# 2025-03-04\n\n## Meetings\n\n- [A](../a.md)\n");
}

// A page whose folder may not be searched cannot be examined: an error, and the page
// is left as it was (never started afresh over it). Root is refused nothing, so the
// attempt runs as nobody.
TEST_F(DailyNotes, PageThatCannotBeExaminedIsLeftAlone) {
  fs::create_directories(config.path);
  write_text(page_path(), "# 2025-03-04\n\nmy journal\n");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(meetings, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(config.path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
  const NoteRef n = note("a.md", "A");
  const auto attempt = [&] {
    auto linked = append(n);
    if (linked) return 1;
    return linked.error().text().starts_with("cannot examine the daily page " + page_path().string() +
                                             ": Permission denied")
               ? 0
               : 2;
  };
  if (::geteuid() == 0) {
    orvane::test_support::ForkedChild child([&] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
      return attempt();
    });
    EXPECT_EQ(child.wait(), 0);
  } else {
    EXPECT_EQ(attempt(), 0);
  }
  fs::permissions(config.path, fs::perms::owner_all);
  EXPECT_EQ(page(), "# 2025-03-04\n\nmy journal\n");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"2025-03-04.md"});
}

}  // namespace
}  // namespace orvane::notes::daily_notes
