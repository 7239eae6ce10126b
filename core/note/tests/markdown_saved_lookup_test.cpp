// The saved-note lookup for a calendar event: front matter reading, matching, the
// walk's limits and the refusals of links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/note/saved_lookup.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;

const CalendarAssociation event{"evt-1", "me@example.com", "work", "2026-03-02T09:00:00Z"};

std::string meeting_note(const std::string& start = "2026-03-02T09:00:00Z", const std::string& type = "meeting") {
  std::string text = "---\ntitle: Standup\n";
  if (!type.empty()) text += "type: " + type + "\n";
  text += "calendar_association:\n  id: evt-1\n  account: me@example.com\n  calendar_id: work\n  start: '" + start +
          "'\n---\n\n## Summary\n";
  return text;
}

std::expected<SavedNoteMetadata, SavedLookupError> metadata_of(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto read = read_saved_note_metadata(fd);
  ::close(fd);
  return read;
}

class SavedLookup : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = fs::canonical(dir.path());

  fs::path put(const std::string& relative, const std::string& text) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    write_text(path, text);
    return path;
  }
  // The outcome as one text: the path found, "nothing" or the error.
  std::string find(const CalendarAssociation& wanted = event, const fs::path& folder = {}) {
    auto found = find_saved_note_for_event(folder.empty() ? root : folder, wanted);
    if (!found) return found.error().text();
    return *found ? (*found)->string() : "nothing";
  }
  void expect_error(const std::string& text) { EXPECT_EQ(find(), text); }
};

TEST(SavedNoteMetadataRead, ReadsOnlyTheFencedBlockWithinItsLimit) {
  TempDir dir;
  const std::string block_of_limit = "---\n" + std::string((64u << 10) - 9, 'a') + "\n---\n";
  ASSERT_EQ(block_of_limit.size(), 65536u);
  struct Case {
    std::string text;
    std::optional<std::string> frontmatter;
    std::uint64_t bytes_read;
  };
  const Case cases[] = {
      {"", std::nullopt, 0},
      {"# Title\nbody\n", std::nullopt, 8},
      {"---\na: 1\n---\nbody\n", "a: 1\n", 13},
      {"---\r\na: 1\r\n---\r\nbody", "a: 1\r\n", 16},
      {"---\na: 1\n---", "a: 1\n", 12},
      {"---\na: 1\nb: 2\n", std::nullopt, 14},  // never closed
      {"--- \na: 1\n---\n", std::nullopt, 5},
      {block_of_limit + "body\n", std::string((64u << 10) - 9, 'a') + "\n", 65536},
  };
  for (const auto& c : cases) {
    write_text(dir / "n.md", c.text);
    auto read = metadata_of(dir / "n.md");
    ASSERT_TRUE(read) << c.text.substr(0, 20);
    EXPECT_EQ(read->frontmatter, c.frontmatter) << c.text.substr(0, 20);
    EXPECT_EQ(read->bytes_read, c.bytes_read) << c.text.substr(0, 20);
  }
  const std::string too_long = "---\n" + std::string((64u << 10) - 8, 'a') + "\n---\n";
  for (const std::string& text : {too_long, std::string((64u << 10) + 5, 'x'), "---\n" + std::string(70000, 'y')}) {
    write_text(dir / "n.md", text);
    auto read = metadata_of(dir / "n.md");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "A saved note exceeds the metadata lookup limit. Open it in the Library.");
  }
  EXPECT_EQ(read_saved_note_metadata(-1).error().text(), "Could not read saved note metadata.");
}

TEST(SavedNoteMetadataRead, FileMetadataComparesSizeAndTime) {
  struct stat a{}, b{};
  a.st_size = b.st_size = 10;
  a.st_mtim = b.st_mtim = {100, 5};
  EXPECT_TRUE(file_metadata_matches(a, b));
  b.st_mtim.tv_nsec = 6;
  EXPECT_FALSE(file_metadata_matches(a, b));
  b.st_mtim = a.st_mtim;
  b.st_size = 11;
  EXPECT_FALSE(file_metadata_matches(a, b));
  b.st_size = 10;
  a.st_mtim.tv_nsec = 1'000'000'000;  // out of range: absent
  EXPECT_FALSE(file_metadata_matches(a, b));
  b.st_mtim = {7, -1};
  EXPECT_TRUE(file_metadata_matches(a, b));
}

TEST(SavedNoteAssociation, NormalizesTheStartToUtc) {
  auto normal = normalize_calendar_association({"e", "a", "c", "2026-03-02T10:00:00+01:00"});
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->start, "2026-03-02T09:00:00Z");
  EXPECT_FALSE(normalize_calendar_association({"", "a", "c", "2026-03-02T10:00:00+01:00"}));
  EXPECT_FALSE(normalize_calendar_association({"e", "a", "c", "2026-03-02 10:00"}));
}

TEST_F(SavedLookup, MissingOrEmptyFolderFindsNothing) {
  EXPECT_EQ(find(event, root / "absent"), "nothing");
  EXPECT_EQ(find(), "nothing");
}

TEST_F(SavedLookup, InvalidAssociationIsRefused) {
  EXPECT_EQ(find({"evt-1", "me", "work", "tomorrow"}), "Select a calendar event with an exact calendar identity and valid start time.");
}

TEST_F(SavedLookup, FindsTheMeetingWhateverOffsetItsStartWasWrittenWith) {
  put("other.md", meeting_note("2026-03-03T09:00:00Z"));
  put("memo.md", meeting_note("2026-03-02T09:00:00Z", "memo"));
  put("untyped.md", meeting_note("2026-03-02T09:00:00Z", ""));
  put("plain.md", "no front matter\n");
  put("broken.md", "---\ntype: [unclosed\n---\n");
  put("open.md", "---\ntype: meeting\n");
  const auto note = put("2026/March/standup.MD", meeting_note("2026-03-02T10:00:00+01:00"));
  EXPECT_EQ(find(), note.string());
}

TEST_F(SavedLookup, InactiveFoldersAndLinksAreNeverSeen) {
  const auto note = put("standup.md", meeting_note());
  for (const char* hidden : {"archive/a.md", "ARCHIVE/a.md", ".trash/a.md", "failed-captures/a.md", ".copy.md"})
    put(hidden, meeting_note());
  fs::create_symlink(note, root / "link.md");
  fs::create_directory_symlink(root, root / "loop");  // followed, it would find the note twice
  EXPECT_EQ(find(), note.string());
}

TEST_F(SavedLookup, SecondMatchAnywhereIsAmbiguous) {
  put("a/standup.md", meeting_note());
  put("b/c/standup.md", meeting_note("2026-03-02T04:00:00-05:00"));
  expect_error("More than one saved note matches this calendar event. Choose a note in the Library.");
}

TEST_F(SavedLookup, HardLinkedNoteEndsTheLookup) {
  put("a.md", "plain\n");
  fs::create_hard_link(root / "a.md", root / "b.md");
  expect_error("A saved note has an unsupported file link. Open the Library to inspect it.");
}

TEST_F(SavedLookup, OverlongFrontMatterEndsTheLookup) {
  put("a.md", "---\n" + std::string(70000, 'y'));
  expect_error("A saved note exceeds the metadata lookup limit. Open it in the Library.");
}

TEST_F(SavedLookup, InactiveEntriesCountTowardTheEntryLimit) {
  for (int i = 0; i < 8191; ++i) put(".x" + std::to_string(i), "");
  put("standup.md", meeting_note());
  EXPECT_EQ(find(), (root / "standup.md").string());
  put(".one-more", "");
  expect_error("Saved note lookup reached its scan limit. Open the Library to find the note.");
}

TEST_F(SavedLookup, DirectoryLimitCountsTheFolder) {
  for (int i = 0; i < 511; ++i) fs::create_directory(root / ("d" + std::to_string(i)));
  EXPECT_EQ(find(), "nothing");
  fs::create_directory(root / "one-more");
  expect_error("Saved note lookup reached its directory limit. Open the Library to find the note.");
}

TEST_F(SavedLookup, NoteFileLimit) {
  for (int i = 0; i < 4096; ++i) put("n" + std::to_string(i) + ".md", "");
  EXPECT_EQ(find(), "nothing");
  put("one-more.md", "");
  expect_error("Saved note lookup reached its file limit. Open the Library to find the note.");
}

TEST_F(SavedLookup, MetadataLimitCountsEveryBlock) {
  const std::string full_block = "---\n" + std::string((64u << 10) - 9, 'a') + "\n---\n";
  for (int i = 0; i < 512; ++i) put("n" + std::to_string(i) + ".md", full_block);  // exactly 32 MiB
  EXPECT_EQ(find(), "nothing");
  put("one-more.md", "x\n");
  expect_error("Saved note lookup reached its metadata limit. Open the Library to find the note.");
}

// Between the walk and the re-verification the match is touched, renamed, or the
// folder itself is swapped for another.
TEST_F(SavedLookup, MatchThatChangesBeforeItIsProvedIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& note)> change;
    std::string error;
  };
  const std::string changed = "A matching saved note changed during lookup. Try again.";
  const Case cases[] = {
      {"touched", [](const fs::path& n) { fs::last_write_time(n, fs::last_write_time(n) - std::chrono::hours(1)); },
       changed},
      {"renamed", [](const fs::path& n) { fs::rename(n, n.parent_path() / "moved.md"); }, changed},
      {"replaced by a copy",
       [](const fs::path& n) {
         fs::copy_file(n, n.parent_path() / "copy.tmp");
         fs::rename(n.parent_path() / "copy.tmp", n);
       },
       changed},
      {"subfolder renamed", [](const fs::path& n) { fs::rename(n.parent_path(), n.parent_path().parent_path() / "x"); },
       "A matching saved note moved during lookup. Try again."},
      {"folder swapped",
       [this](const fs::path&) {
         fs::rename(root, root.native() + ".old");
         fs::create_directory(root);
       },
       "The saved notes directory changed during lookup. Try again."},
  };
  for (const auto& c : cases) {
    fs::remove_all(root.native() + ".old");
    fs::remove_all(root);
    fs::create_directory(root);
    const auto note = put("sub/standup.md", meeting_note());
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "saved_lookup.before_reverify") c.change(note);
    });
    EXPECT_EQ(find(), c.error) << c.what;
  }
  fs::remove_all(root.native() + ".old");
}

TEST_F(SavedLookup, UnreadableSubfolderIsReported) {
  put("open/a.md", "plain\n");
  fs::create_directory(root / "open" / "locked");
  std::vector<std::string> listed;
  // The listing of "open/locked" fails as a folder without read permission does.
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (!point.starts_with("saved_lookup.list:")) return;
    listed.emplace_back(point.substr(18));
    if (point == "saved_lookup.list:open/locked") throw std::system_error(EACCES, std::generic_category());
  });
  expect_error("Could not read the saved notes directory.");
  EXPECT_EQ(listed, (std::vector<std::string>{"", "open", "open/locked"}));
}

}  // namespace
}  // namespace orvane::note::markdown
