// The per-note mutation lock: where it lives, contention in and across processes,
// deletion states that close a name, reading through the lock and the retired marker.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::ForkedChild;
using test_support::Signal;
using test_support::TempDir;
using test_support::write_text;

// SHA-256 of the 21 bytes "2024-05-02-standup.md".
constexpr const char* standup_key = "2e02eb37c3ff5ad93b8110de6d38757446770c8df2b4d7eeb6dac7b368330007";

template <typename T>
bool changed_on_disk(const std::expected<T, MarkdownError>& result) {
  return !result && std::holds_alternative<MarkdownError::ConcurrentModification>(result.error().value);
}

template <typename T>
IoErrorKind io_kind(const std::expected<T, MarkdownError>& result) {
  EXPECT_FALSE(result);
  const IoError* cause = result ? nullptr : result.error().cause();
  return cause ? cause->kind() : IoErrorKind::Uncategorized;
}

using orvane::test_support::mode_of;

class MeetingMutationTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path note = tmp / "2024-05-02-standup.md";
  fs::path mutations = tmp.path() / ".pellum-mutations";
};

TEST_F(MeetingMutationTest, KeyIsTheDigestOfTheFileNameAlone) {
  auto location = note::meeting_mutation::mutation_location(note);
  ASSERT_TRUE(location) << location.error().text();
  EXPECT_EQ(location->key.size(), 64u);
  EXPECT_EQ(location->meeting_path, fs::canonical(tmp.path()) / "2024-05-02-standup.md");
  EXPECT_EQ(location->delete_journal,
            fs::canonical(tmp.path()) / ".pellum-mutations" / (location->key + ".delete.json"));
  EXPECT_FALSE(fs::exists(mutations)) << "locating creates nothing";

  fs::create_directory(tmp / "other");
  auto elsewhere = note::meeting_mutation::mutation_location(tmp / "other" / "2024-05-02-standup.md");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->key, location->key);
  EXPECT_NE(elsewhere->delete_journal, location->delete_journal);
}

TEST_F(MeetingMutationTest, KnownDigest) {
  auto location = note::meeting_mutation::mutation_location(note);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->key, standup_key);
}

TEST_F(MeetingMutationTest, MissingPathWithoutAnOrdinaryNameIsInvalidInput) {
  for (const char* last : {"..", "."}) {
    auto location = note::meeting_mutation::mutation_location(tmp / "missing" / last);
    ASSERT_FALSE(location) << last;
    EXPECT_EQ(location.error().kind(), IoErrorKind::InvalidInput) << last;
  }
}

TEST_F(MeetingMutationTest, LockingAMissingNoteCreatesOnlyTheLease) {
  const fs::path lease = mutations / (std::string(standup_key) + ".lock");
  {
    auto held = note::MeetingMutation::lock(note, false);
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_FALSE(held->target());
    EXPECT_EQ(mode_of(mutations), 0700u);
    EXPECT_EQ(mode_of(lease), 0600u);
    EXPECT_EQ(fs::file_size(lease), 0u);
    EXPECT_FALSE(fs::exists(note));
    EXPECT_EQ(io_kind(held->read()), IoErrorKind::NotFound);
  }

  EXPECT_EQ(io_kind(note::MeetingMutation::existing(note)), IoErrorKind::NotFound);
  EXPECT_TRUE(fs::exists(lease)) << "lease files are never removed";
}

TEST_F(MeetingMutationTest, SecondHandleInTheSameProcessIsRefused) {
  write_text(note, "---\ntitle: Standup\n---\n");
  for (bool note_exists : {true, false}) {
    SCOPED_TRACE(note_exists);
    if (!note_exists) fs::remove(note);
    {
      auto first = note::MeetingMutation::lock(note, false);
      ASSERT_TRUE(first) << first.error().text();
      EXPECT_EQ(first->target().has_value(), note_exists);
      EXPECT_TRUE(changed_on_disk(note::MeetingMutation::lock(note, false)));
      EXPECT_TRUE(changed_on_disk(note::MeetingMutation::lock(note, true))) << "the deletion code contends too";
    }
    EXPECT_TRUE(note::MeetingMutation::lock(note, false)) << "dropping the first released it";
  }
}

TEST_F(MeetingMutationTest, LockHeldByAChildProcessIsRefused) {
  write_text(note, "text\n");
  Signal locked;
  Signal release;
  ForkedChild child([&] {
    auto held = note::MeetingMutation::existing(note);
    if (!held) return 1;
    locked.raise();
    release.wait();
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  EXPECT_TRUE(changed_on_disk(note::MeetingMutation::lock(note, false)));
  release.raise();
  ASSERT_EQ(child.wait(), 0);
  EXPECT_TRUE(note::MeetingMutation::existing(note)) << "the child's exit released both locks";
}

TEST_F(MeetingMutationTest, ALockOnTheNoteFileAloneIsRespected) {
  // A holder whose lease lives elsewhere (a folder reached another way) still
  // blocks through the note's own lock.
  write_text(note, "text\n");
  auto file = storage::policy_fs::BoundRecoveryFile::bind(note);
  ASSERT_TRUE(file);
  ASSERT_TRUE(*file->try_lock_exclusive());
  EXPECT_TRUE(changed_on_disk(note::MeetingMutation::lock(note, false)));
}

TEST_F(MeetingMutationTest, PendingOrCommittedDeletionClosesTheName) {
  ASSERT_TRUE(note::MeetingMutation::lock(note, false));  // makes the mutation folder
  for (const char* suffix : {".delete.json", ".delete.retired"}) {
    SCOPED_TRACE(suffix);
    const fs::path marker = mutations / (std::string(standup_key) + suffix);
    write_text(marker, "");
    EXPECT_TRUE(changed_on_disk(note::MeetingMutation::lock(note, false)));
    write_text(note, "text\n");
    EXPECT_TRUE(changed_on_disk(note::MeetingMutation::existing(note)));
    EXPECT_TRUE(note::MeetingMutation::lock(note, true));
    fs::remove(note);
    fs::remove(marker);
  }
  EXPECT_TRUE(note::MeetingMutation::lock(note, false));
}

TEST_F(MeetingMutationTest, ASymlinkedNoteIsRefusedAndNothingIsCreated) {
  write_text(tmp / "real.md", "text\n");
  fs::create_symlink(tmp / "real.md", note);
  auto held = note::MeetingMutation::lock(note, false);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text(), "I/O error: meeting mutation refuses a symlink target");
  EXPECT_FALSE(fs::exists(mutations));
}

TEST_F(MeetingMutationTest, LinkedFolderLocksTheCanonicalName) {
  fs::create_directory(tmp / "notes");
  fs::create_directory_symlink(tmp / "notes", tmp / "via-link");
  write_text(tmp / "notes" / "a.md", "text\n");
  auto held = note::MeetingMutation::existing(tmp / "via-link" / "a.md");
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(held->location().meeting_path, fs::canonical(tmp / "notes") / "a.md");
  EXPECT_TRUE(changed_on_disk(note::MeetingMutation::lock(tmp / "notes" / "a.md", false)));
  EXPECT_TRUE(fs::exists(tmp / "notes" / ".pellum-mutations"));
}

TEST_F(MeetingMutationTest, SameNameInAnotherFolderDoesNotContend) {
  fs::create_directory(tmp / "memos");
  auto here = note::MeetingMutation::lock(note, false);
  auto there = note::MeetingMutation::lock(tmp / "memos" / note.filename(), false);
  EXPECT_TRUE(here);
  EXPECT_TRUE(there);
}

TEST_F(MeetingMutationTest, LinkedMutationFolderIsRefused) {
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", mutations);
  write_text(note, "text\n");
  auto held = note::MeetingMutation::lock(note, false);
  ASSERT_FALSE(held);
  EXPECT_FALSE(changed_on_disk(held));
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_EQ(test_support::read_text(note), "text\n");
}

TEST_F(MeetingMutationTest, HardLinkedNoteIsRefused) {
  write_text(note, "text\n");
  fs::create_hard_link(note, tmp / "twin.md");
  auto held = note::MeetingMutation::lock(note, false);
  ASSERT_FALSE(held);
  EXPECT_FALSE(changed_on_disk(held));
}

TEST_F(MeetingMutationTest, ReadsThroughTheLockAndNoticesAReplacement) {
  write_text(note, "---\ntitle: Café\n---\r\nbody\n");
  auto held = note::MeetingMutation::existing(note);
  ASSERT_TRUE(held) << held.error().text();
  auto text = held->read();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "---\ntitle: Café\n---\r\nbody\n");
  EXPECT_EQ(*held->read(), *text) << "a second read starts at the beginning again";

  write_text(tmp / "other.md", "someone else's note\n");
  fs::rename(tmp / "other.md", note);
  EXPECT_TRUE(changed_on_disk(held->read()));
}

TEST_F(MeetingMutationTest, NonUtf8NoteIsAnIoError) {
  write_text(note, "bad \xff byte\n");
  auto held = note::MeetingMutation::existing(note);
  ASSERT_TRUE(held);
  EXPECT_EQ(io_kind(held->read()), IoErrorKind::InvalidData);
}

TEST_F(MeetingMutationTest, RetiringLeavesOneEmptyMarker) {
  const fs::path marker = mutations / (std::string(standup_key) + ".delete.retired");
  {
    auto held = note::MeetingMutation::lock(note, true);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->retire_delete_journal());
    ASSERT_TRUE(held->retire_delete_journal()) << "an interrupted retirement may run again";
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_EQ(mode_of(marker), 0600u);
  }
  EXPECT_TRUE(changed_on_disk(note::MeetingMutation::lock(note, false))) << "a retired name stays closed";

  write_text(marker, "x");
  auto held = note::MeetingMutation::lock(note, true);
  ASSERT_TRUE(held);
  auto again = held->retire_delete_journal();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "retired identity contains unexpected content");
}

}  // namespace
}  // namespace orvane
