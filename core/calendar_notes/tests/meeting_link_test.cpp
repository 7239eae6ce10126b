#include "orvane/calendar_notes/meeting_link.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::calendar_notes::meeting_link {
// A refusal as its text says it, so a failing comparison shows which notes it names.
void PrintTo(const LinkRefused& refused, std::ostream* out) { *out << link_refusal_text(refused, "/"); }
}  // namespace orvane::calendar_notes::meeting_link

namespace meeting_link_test {

namespace fs = std::filesystem;
using namespace orvane::calendar_notes::meeting_link;
using orvane::agents::pellum_mcp::derive_meeting_id;
using orvane::note::markdown::ActiveCorpusBudget;

std::string note_text(std::string_view date, std::string_view body = "Notes.\n") {
  return fmt::format("---\ndate: {}\ncaptured_at: {}T09:00:00+00:00\ntype: meeting\n---\n\n{}", date, date, body);
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Library {
  fs::path root;
  orvane::config::Config config;

  explicit Library(std::string_view name) : root(fs::path(::testing::TempDir()) / name) {
    fs::remove_all(root);
    fs::create_directories(root);
    config.output_dir = root;
  }
  // A note in the library and the link that names it.
  std::string add(const fs::path& relative, std::string_view date) {
    const auto text = note_text(date);
    write(root / relative, text);
    return derive_meeting_id(text);
  }
};

TEST(MeetingLinkId, AcceptsSixteenLowerHexWithOptionalSuffix) {
  EXPECT_TRUE(is_valid_id("0123456789abcdef"));
  EXPECT_TRUE(is_valid_id("0123456789abcdef-2"));
  EXPECT_TRUE(is_valid_id("0123456789abcdef-999"));
  for (const char* bad : {"0123456789abcdef-0", "0123456789abcdef-1000", "0123456789abcdef-", "0123456789abcde",
                          "0123456789ABCDEF", "0123456789abcdef-02", "0123456789abcdefa", "0123456789abcdef-2a", ""})
    EXPECT_FALSE(is_valid_id(bad)) << bad;
}

TEST(MeetingLinkRoute, FindsTheNoteByItsIdAndNeverDropsASuffix) {
  Library lib("route-basic");
  lib.add("2025/03/other.md", "2025-03-03");
  const auto id = lib.add("2025/03/standup.md", "2025-03-04");
  const auto found = route(lib.config, "  pellum://meeting/" + id + "\n");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, lib.root / "2025/03/standup.md");
  // A suffix tells one shared meeting from another; without the list that gave it, it
  // names no meeting, never the one the rest names.
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + id + "-2").value(), std::nullopt);
  const auto missing = route(lib.config, "pellum://meeting/0123456789abcdef");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

// What the AI apps cite is the id they were offered: the meeting the selection gives
// it, its suffix included, even where another note holds it as its own too.
TEST(MeetingLinkRoute, AnIdTheAiAppsWereGivenNamesItsSharedMeeting) {
  Library lib("route-shared");
  const std::string twin = note_text("2025-06-01");
  write(lib.root / "a.md", twin);
  write(lib.root / "b.md", twin);
  const std::string base = derive_meeting_id(twin);
  const auto alone = lib.add("alone.md", "2025-06-02");
  const fs::path selection_file = lib.root.parent_path() / "route-shared-selection.json";
  orvane::test_support::ScopedEnv chosen("PELLUM_MCP_SELECTION", selection_file.string());
  orvane::agents::pellum_mcp::Selection selection{
      .version = 2,
      .meetings = {(lib.root / "a.md").string(), (lib.root / "b.md").string(), (lib.root / "alone.md").string()},
      .ids = {{(lib.root / "a.md").string(), base}, {(lib.root / "b.md").string(), base + "-2"},
              {(lib.root / "alone.md").string(), "00000000000000aa"}}};
  ASSERT_TRUE(orvane::agents::pellum_mcp::write_selection_at(selection_file, selection));
  using Found = std::expected<std::optional<fs::path>, LinkRefused>;
  const struct {
    const char* what;
    std::string id;
    Found want;
  } cases[] = {
      {"the second of two by its suffix", base + "-2", lib.root / "b.md"},
      {"the id two notes hold, offered for one", base, lib.root / "a.md"},
      {"an id offered for a note", "00000000000000aa", lib.root / "alone.md"},
      {"that note's own id", alone, lib.root / "alone.md"},
      {"a suffix nothing was offered under", base + "-3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(route(lib.config, "pellum://meeting/" + c.id), c.want) << c.what;
}

// An AI app cites the id it was given for one of two notes of a day in a hand-written
// selection: the link opens that meeting while the other is shared, and after the other
// left the selection; the id both notes held, which went out for neither, opens neither
// and names both.
TEST(MeetingLinkRoute, AnIdGivenForAContestedEntryOpensItAfterTheOtherLeaves) {
  namespace mcp = orvane::agents::pellum_mcp;
  Library lib("route-contested");
  const auto handwritten = [](std::string_view title) {
    return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2025-06-01\n---\n\nNotes.\n", title);
  };
  const fs::path a = lib.root / "standup.md", b = lib.root / "review.md";
  write(a, handwritten("Standup"));
  write(b, handwritten("Review"));
  const fs::path selection_file = lib.root.parent_path() / "route-contested-selection.json";
  orvane::test_support::ScopedEnv chosen("PELLUM_MCP_SELECTION", selection_file.string());
  ASSERT_TRUE(mcp::write_selection_at(selection_file, {.version = 2, .meetings = {a.string(), b.string()}, .ids = {}}));
  const auto entries = mcp::select_meetings(*mcp::read_selection(selection_file), lib.root);
  ASSERT_EQ(entries.size(), 2u);
  const std::string given = entries[0].id, both = derive_meeting_id(handwritten("Standup"));
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + given), a);
  ASSERT_TRUE(mcp::write_selection_at(selection_file, {.version = 2, .meetings = {a.string()}, .ids = {}}));
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + given), a);
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + both),
            std::unexpected(LinkRefused{MeetingLinkError::Ambiguous, {b, a}}));
}

TEST(MeetingLinkRoute, RefusesTextsThatAreNotMeetingLinks) {
  Library lib("route-invalid");
  for (const char* bad : {"pellum://meeting/0123456789abcdef-0", "pellum://meeting/0123456789abcdef-1000",
                          "pellum://meeting/0123456789abcdef-", "pellum://meeting/0123456789abcde",
                          "pellum://meeting/0123456789ABCDEF", "pellum://meeting/", "PELLUM://meeting/0123456789abcdef",
                          "https://meeting/0123456789abcdef", "pellum://meetings/0123456789abcdef"}) {
    const auto result = route(lib.config, bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error(), MeetingLinkError::InvalidMeetingLink) << bad;
  }
  EXPECT_EQ(meeting_link_error_text(MeetingLinkError::InvalidMeetingLink), "This is not a Pellum meeting link.");
}

TEST(MeetingLinkRoute, SearchesFourLevelsDownAndNeverHiddenOrLinkedPlaces) {
  Library lib("route-places");
  const auto four = lib.add("a/b/c/d/four.md", "2025-01-01");
  const auto five = lib.add("a/b/c/d/e/five.md", "2025-01-02");
  const auto hidden = lib.add(".pellum/hidden.md", "2025-01-03");
  const auto outside_root = fs::path(::testing::TempDir()) / "route-places-outside";
  fs::remove_all(outside_root);
  write(outside_root / "linked.md", note_text("2025-01-04"));
  const auto linked = derive_meeting_id(note_text("2025-01-04"));
  fs::create_directory_symlink(outside_root, lib.root / "linked-folder");
  fs::create_symlink(outside_root / "linked.md", lib.root / "link.md");

  EXPECT_EQ(route(lib.config, "pellum://meeting/" + four).value(), lib.root / "a/b/c/d/four.md");
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + five).value(), std::nullopt);
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + hidden).value(), std::nullopt);
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + linked).value(), std::nullopt);
}

// A FIFO named like a note used to block the search for ever; an oversized or non-UTF-8
// note is passed over rather than read.
TEST(MeetingLinkRoute, ReadsOnlyRegularNotesWithinTheSizeCap) {
  Library lib("route-unsafe");
  ASSERT_EQ(::mkfifo((lib.root / "pipe.md").c_str(), 0600), 0);
  const std::string big = note_text("2025-02-01", std::string((16u << 20) + 1, 'x'));
  write(lib.root / "big.md", big);
  write(lib.root / "bad.md", note_text("2025-02-02", "\xff\xfe\n"));
  const auto id = lib.add("sub/real.md", "2025-02-03");

  EXPECT_EQ(route(lib.config, "pellum://meeting/" + id).value(), lib.root / "sub/real.md");
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + derive_meeting_id(big)).value(), std::nullopt);
  EXPECT_EQ(route(lib.config, "pellum://meeting/" + derive_meeting_id(note_text("2025-02-02", "\xff\xfe\n"))).value(),
            std::nullopt);
}

// A library larger than one search reads is reported as such, never as "not found".
TEST(MeetingLinkFind, ASpentBudgetEndsTheSearchAsTooLarge) {
  Library lib("find-budget");
  for (int i = 1; i <= 3; ++i) lib.add(fmt::format("n{}.md", i), fmt::format("2025-04-0{}", i));
  const std::string nobody = "0123456789abcdef";

  ActiveCorpusBudget exact = ActiveCorpusBudget::standard();
  exact.max_files = 3;
  EXPECT_EQ(find_meeting(lib.root, 0, exact, nobody).value(), std::nullopt);

  ActiveCorpusBudget short_by_one = ActiveCorpusBudget::standard();
  short_by_one.max_files = 2;
  const auto spent = find_meeting(lib.root, 0, short_by_one, nobody);
  ASSERT_FALSE(spent.has_value());
  EXPECT_EQ(spent.error(), MeetingLinkError::LibraryTooLarge);

  EXPECT_EQ(find_meeting(lib.root, 0, ActiveCorpusBudget{}, nobody).error(), MeetingLinkError::LibraryTooLarge);
}

// Two imports from one folder share a date, which their id stands on; a copy shares
// everything. An id opens the one note that holds it as its own, else the one it was
// handed out for before, and one that two notes hold is answered as ambiguous, never by
// which one is listed first. Enough notes that they are read on several threads.
TEST(MeetingLinkFind, AnIdNamesOneNoteOrIsAmbiguous) {
  using orvane::note::markdown::former_meeting_ids;
  Library lib("find-one");
  for (int i = 0; i < 300; ++i) lib.add(fmt::format("n{:03}.md", i), fmt::format("2025-05-{:02}", 1 + i % 28));
  const auto imported = [](std::string_view title, std::string_view origin) {
    return fmt::format("---\ntitle: \"{}\"\ntype: meeting\ndate: 2026-03-04T10:00:00-07:00\nsource: text-import\n"
                       "imported_from: \"{}\"\n---\n\n## Transcript\n\n[0:01] hello\n",
                       title, origin);
  };
  const std::string maya = imported("Maya and Sam sync", "maya.md"), priya = imported("Priya and Daniel budget", "priya.md");
  write(lib.root / "maya.md", maya);
  write(lib.root / "sub/priya.md", priya);
  const std::string alone = note_text("2026-02-02", "Only one of this date.\n");
  write(lib.root / "alone.md", alone);
  const std::string copied = note_text("2026-02-03", "Copied.\n");
  write(lib.root / "copy-a.md", copied);
  write(lib.root / "copy-b.md", copied);
  const std::string keyed = *orvane::note::markdown::with_meeting_id(note_text("2026-02-04"), "00000000000000ab");
  write(lib.root / "keyed.md", keyed);
  ASSERT_EQ(derive_meeting_id(maya), derive_meeting_id(priya));
  ASSERT_NE(former_meeting_ids(maya), former_meeting_ids(priya));

  using Found = std::expected<std::optional<fs::path>, LinkRefused>;
  const LinkRefused imports{MeetingLinkError::Ambiguous, {lib.root / "maya.md", lib.root / "sub/priya.md"}};
  const LinkRefused copies{MeetingLinkError::Ambiguous, {lib.root / "copy-a.md", lib.root / "copy-b.md"}};
  const struct {
    const char* what;
    std::string id;
    Found want;
  } cases[] = {
      {"the id two imports hold", derive_meeting_id(maya), std::unexpected(imports)},
      {"an import by the id an earlier version gave it", former_meeting_ids(maya).front(), lib.root / "maya.md"},
      {"the other import by its earlier id", former_meeting_ids(priya).front(), lib.root / "sub/priya.md"},
      {"a note alone on its date", derive_meeting_id(alone), lib.root / "alone.md"},
      {"the same by its earlier id", former_meeting_ids(alone).front(), lib.root / "alone.md"},
      {"the id of two copies", derive_meeting_id(copied), std::unexpected(copies)},
      {"the earlier id of two copies", former_meeting_ids(copied).front(), std::unexpected(copies)},
      {"a note by the id it writes", "00000000000000ab", lib.root / "keyed.md"},
      {"the same by the id its facts gave it", orvane::note::markdown::facts_meeting_id(keyed), lib.root / "keyed.md"},
      {"an id nobody holds", "0123456789abcdef", std::nullopt},
  };
  for (const auto& c : cases)
    for (int run = 0; run < 3; ++run) EXPECT_EQ(find_meeting(lib.root, 0, ActiveCorpusBudget::standard(), c.id), c.want) << c.what;
  EXPECT_EQ(meeting_link_error_text(MeetingLinkError::Ambiguous),
            "This link names more than one meeting in your Library, so none was opened.");
  EXPECT_EQ(link_refusal_text(imports, lib.root),
            "This link names more than one meeting in your Library, so none was opened. It names \u201cmaya.md\u201d and "
            "\u201csub/priya.md\u201d.");
}

}  // namespace meeting_link_test
