#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/note/layout.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;

const bool utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// The unknown key stands for an audio pin that no rewrite may drop.
constexpr std::string_view note =
    "---\ntitle: \"Standup\"\ntype: meeting\ndate: 2024-05-02T09:30:00Z\nduration: 0s\n"
    "audio_retention: pinned\ntags:\n- weekly\n---\n\n## Transcript\n\n[00:01] hi\n";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::size_t staging_count(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().native().starts_with(".orvane-artifact-");
  return n;
}

bool changed_on_disk(const MarkdownError& e) {
  return std::holds_alternative<MarkdownError::ConcurrentModification>(e.value);
}

std::string with_body(std::string_view body) {
  return std::string(note.substr(0, note.find("\n## ") + 1)) + std::string(body);
}

struct NoteFixture : ::testing::Test {
  TempDir dir;
  fs::path path = dir / "2024-05-02-standup.md";
  void SetUp() override {
    put(path, note);
    fs::permissions(path, fs::perms(0640));
  }
  note::MeetingMutation lock() {
    auto held = note::MeetingMutation::lock(path, false);
    EXPECT_TRUE(held) << held.error().text();
    return std::move(*held);
  }
};

using GuardedRewrite = NoteFixture;

TEST_F(GuardedRewrite, SwapsTheTextAndKeepsTheMode) {
  {
    auto held = lock();
    const std::string next = with_body("new body\n");
    ASSERT_TRUE(rewrite_expected_guarded(held, next, note));
    EXPECT_EQ(read(path), next);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(staging_count(dir.path()), 0u);
}

TEST_F(GuardedRewrite, OutsideEditBetweenReadAndSwapChangesNothing) {
  // One edit in place before the swap starts, one editor-style save (a new file renamed
  // over the note) after the new text is staged.
  for (const bool after_staging : {false, true}) {
    put(path, note);
    auto held = lock();
    const std::string edited = with_body("edited outside\n");
    std::optional<storage::policy_fs::seam::ScopedHook> hook;
    if (after_staging) {
      hook.emplace([&](std::string_view point) {
        if (point != "rewrite.staged") return;
        put(dir / "editor.tmp", edited);
        fs::rename(dir / "editor.tmp", path);
      });
    } else {
      std::ofstream(path, std::ios::binary | std::ios::in) << "---\ntitle: \"Edited\"";
    }
    const std::string on_disk = after_staging ? edited : read(path);
    auto r = atomic_rewrite_preserving_mode_guarded(held, with_body("ours\n"), note);
    ASSERT_FALSE(r);
    EXPECT_TRUE(changed_on_disk(r.error())) << r.error().text();
    EXPECT_EQ(read(path), on_disk);
    EXPECT_EQ(staging_count(dir.path()), 0u);
  }
}

TEST_F(GuardedRewrite, RefusalsLeaveTheNoteAsItWas) {
  auto held = lock();
  struct Case {
    const char* what;
    std::expected<void, MarkdownError> result;
    bool changed;
  };
  const std::string bad_fm = "---\ntitle: [\n---\nbody\n";
  const std::string other_fm = "---\ntitle: Other\ntype: meeting\ndate: 2024-05-02T09:30:00Z\nduration: 0s\n---\nx\n";
  Case cases[] = {
      {"stale expected text", rewrite_expected_guarded(held, with_body("x\n"), "something else"), true},
      {"front matter changed in a body rewrite", rewrite_body_guarded(held, other_fm, note), true},
      {"front matter that does not read back", atomic_rewrite_preserving_mode_guarded(held, bad_fm, note), false},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(changed_on_disk(c.result.error()), c.changed) << c.what << ": " << c.result.error().text();
  }
  EXPECT_TRUE(rewrite_body_guarded(held, with_body("only the body\n"), note));
  EXPECT_EQ(read(path), with_body("only the body\n"));
}

TEST_F(GuardedRewrite, AnotherLockOnTheNoteRefuses) {
  auto held = lock();
  auto second = note::MeetingMutation::lock(path, false);
  ASSERT_FALSE(second);
  EXPECT_TRUE(changed_on_disk(second.error()));
}

TEST_F(GuardedRewrite, BackupIsPublishedBesideTheNoteAndNeverReplaced) {
  const fs::path backup = dir / ".standup.bak";
  {
    auto held = lock();
    ASSERT_TRUE(atomic_rewrite_preserving_mode_guarded(held, with_body("one\n"), note, backup));
  }
  EXPECT_EQ(read(backup), note);
  EXPECT_EQ(read(path), with_body("one\n"));

  auto again = note::MeetingMutation::lock(path, false);
  ASSERT_TRUE(again);
  auto r = atomic_rewrite_preserving_mode_guarded(*again, with_body("two\n"), std::nullopt, backup);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(read(backup), note);
  EXPECT_EQ(read(path), with_body("one\n"));
  EXPECT_EQ(staging_count(dir.path()), 0u);
}

TEST_F(GuardedRewrite, RenderedRewriteKeepsUnknownKeys) {
  auto fm = read_frontmatter(split_frontmatter(note).frontmatter);
  ASSERT_TRUE(fm);
  fm->visibility = Visibility::Team;
  const RenderInput input{.frontmatter = *fm, .transcript = "[00:01] hi there", .summary = "Short.",
                          .user_notes = {}, .retry_audio = {}, .suppress_retry = true};
  auto r = rewrite_artifact_guarded(path, input, note);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->path, path);
  EXPECT_EQ(r->words, 3u);
  const std::string text = read(path);
  EXPECT_THAT(text, ::testing::HasSubstr("\naudio_retention: pinned\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("## Summary\n\nShort.\n"));

  auto missing = rewrite_artifact_guarded(dir / "absent.md", input, std::nullopt);
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().cause(), nullptr);
  EXPECT_EQ(missing.error().cause()->kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(dir / "absent.md"));
}

using MeetingRename = NoteFixture;

TEST_F(MeetingRename, EditsOnlyTheTitleLineAndMovesTheNote) {
  auto renamed = rename_meeting(path, "  Planning \"Q3\"  ");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed, dir / "2024-05-02-planning-q3.md");
  EXPECT_FALSE(fs::exists(path));
  std::string want(note);
  want.replace(want.find("\"Standup\""), 9, "\"Planning \\\"Q3\\\"\"");
  EXPECT_EQ(read(*renamed), want);
}

// Its re-summarize backups take the new name, so archiving or deleting the note finds them.
TEST_F(MeetingRename, BackupsMoveWithTheNote) {
  put(resummarize_backup_path(path, 7), "before");
  put(dir / ".2024-05-02-standup.md.pre-resummarize.7.txt", "not a backup");
  auto renamed = rename_meeting(path, "Retro");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_FALSE(fs::exists(resummarize_backup_path(path, 7)));
  EXPECT_EQ(read(resummarize_backup_path(*renamed, 7)), "before");
  EXPECT_EQ(read(dir / ".2024-05-02-standup.md.pre-resummarize.7.txt"), "not a backup");
}

TEST_F(MeetingRename, CrlfFrontMatterBecomesLfAndTheBodyStays) {
  put(path,
      "---\r\ntitle: Standup\r\ntype: meeting\r\ndate: 2024-05-02T09:30:00Z\r\nduration: 0s\r\n---\r\nbody\r\n");
  auto renamed = rename_meeting(path, "Retro");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(read(*renamed),
            "---\ntitle: \"Retro\"\ntype: meeting\ndate: 2024-05-02T09:30:00Z\nduration: 0s\n---\nbody\r\n");
}

TEST_F(MeetingRename, SameTitleWritesNothing) {
  fs::rename(path, dir / "odd-name.md");
  auto renamed = rename_meeting(dir / "odd-name.md", " Standup ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, dir / "odd-name.md");
  EXPECT_EQ(read(dir / "odd-name.md"), note);
}

TEST_F(MeetingRename, TakenNamesGetTheNextNumber) {
  put(dir / "2024-05-02-planning.md", "other");
  auto renamed = rename_meeting(path, "Planning");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed, dir / "2024-05-02-planning-2.md");
  EXPECT_EQ(read(dir / "2024-05-02-planning.md"), "other");

  // Its own numbered name is locked by the rename itself, so the next free one is taken.
  auto back = rename_meeting(*renamed, "Planning!");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, dir / "2024-05-02-planning-3.md");
}

// A memo that holds the new name is passed over as a note of the same folder would be.
TEST_F(MeetingRename, ANameAMemoHoldsIsPassedOver) {
  fs::create_directories(dir / "memos");
  put(dir / "memos" / "2024-05-02-planning.md", "memo");
  auto renamed = rename_meeting(path, "Planning");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed, dir / "2024-05-02-planning-2.md");
  EXPECT_EQ(read(dir / "memos" / "2024-05-02-planning.md"), "memo");
}

TEST_F(MeetingRename, LinkedNoteIsRefused) {
  for (const bool hard : {false, true}) {
    const fs::path link = dir / (hard ? "hard.md" : "soft.md");
    if (hard)
      fs::create_hard_link(path, link);
    else
      fs::create_symlink(path, link);
    auto r = rename_meeting(link, "Planning");
    EXPECT_FALSE(r) << link;
    EXPECT_EQ(read(path), note);
    EXPECT_FALSE(fs::exists(dir / "2024-05-02-planning.md"));
    fs::remove(link);
  }
}

TEST_F(MeetingRename, Refusals) {
  const std::string head = "---\ntype: meeting\ndate: 2024-05-02T09:30:00Z\nduration: 0s\n";
  struct Case {
    std::string text;
    std::string new_title;
    std::string reason;
  };
  const Case cases[] = {
      {std::string(note), "  ", "new title is empty"},
      {std::string(note), "a\nb", "new title contains newlines"},
      {"no front matter\n", "New", "file has no YAML frontmatter — not a Pellum meeting"},
      {head + "title: ''\n---\n", "New", "current frontmatter title is empty"},
      {head + "title: 42\n---\n", "New", "title is not a plain scalar — rename via your text editor"},
      {head + "title: &t Standup\n---\n", "New", "title line uses YAML anchor/alias/tag — rename via your text editor"},
      {head + "title: !!str Standup\n---\n", "New",
       "title line uses YAML anchor/alias/tag — rename via your text editor"},
      {head + "title: >\n  Standup\n---\n", "New",
       "title is a folded or literal block scalar — rename via your text editor"},
      {head + "title: |\n  Standup\n---\n", "New",
       "title is a folded or literal block scalar — rename via your text editor"},
      {head + "title: Standup\nmeeting_room:\n  title: Cal\n---\n", "New",
       "multiple `title:` lines in frontmatter — refusing to rename"},
  };
  for (const auto& c : cases) {
    put(path, c.text);
    auto r = rename_meeting(path, c.new_title);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().text(), "rename refused: " + c.reason) << c.text;
    EXPECT_EQ(read(path), c.text);
  }
}

}  // namespace
}  // namespace orvane::note::markdown
