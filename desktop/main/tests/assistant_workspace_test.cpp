// The assistant workspace in a temporary data directory: its folder, link and
// repository (with the real git), the golden texts, the limits of what it copies, the
// live section across rewrites, the start-up clean-up and the staged write an agent
// cannot turn against another file.
#include "orvane/desktop_main/assistant_workspace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "orvane/config/config.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/report_records.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/golden.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_main::assistant {
namespace {

namespace md = note::markdown;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::write_text;

int count_of(std::string_view text, std::string_view piece) {
  int n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class Workspace : public test_support::DataDirTest {
 protected:
  Workspace() : home_("HOME", tmp_.path().string()) {
    config_.output_dir = tmp_ / "meetings";
    fs::create_directories(config_.output_dir);
  }
  fs::path ws() const { return data_ / "assistant"; }

  config::Config config_;

 private:
  ScopedEnv home_;
};

// ---- The folder, its link and its repository ----

TEST_F(Workspace, CreatesAPrivateFolderWithTheLinkAndARepository) {
  auto made = ensure_workspace(config_);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, ws());
  EXPECT_EQ(mode_of(ws()), 0700u);
  EXPECT_TRUE(fs::is_symlink(ws() / "meetings"));
  EXPECT_EQ(fs::read_symlink(ws() / "meetings"), config_.output_dir);
  EXPECT_TRUE(fs::is_directory(ws() / ".git"));

  // A folder left open by an earlier version is closed again.
  ::chmod(ws().c_str(), 0755);
  ASSERT_TRUE(ensure_workspace(config_));
  EXPECT_EQ(mode_of(ws()), 0700u);
}

TEST_F(Workspace, TheMeetingsLinkFollowsTheSettingAndARealFolderIsRefused) {
  fs::create_directories(ws());
  fs::create_directories(ws() / ".git");
  fs::create_symlink(tmp_ / "old-meetings", ws() / "meetings");
  ASSERT_TRUE(ensure_workspace(config_));
  EXPECT_EQ(fs::read_symlink(ws() / "meetings"), config_.output_dir);

  // Already right (a trailing slash is the same folder): left as it is.
  fs::remove(ws() / "meetings");
  fs::create_symlink(config_.output_dir.string() + "/", ws() / "meetings");
  ASSERT_TRUE(ensure_workspace(config_));
  EXPECT_EQ(fs::read_symlink(ws() / "meetings"), config_.output_dir.string() + "/");

  fs::remove(ws() / "meetings");
  fs::create_directories(ws() / "meetings");
  write_text(ws() / "meetings" / "mine.md", "kept");
  const auto refused = ensure_workspace(config_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), fmt::format("{} exists but is not a symlink; refusing to overwrite",
                                                (ws() / "meetings").string()));
  EXPECT_EQ(read_text(ws() / "meetings" / "mine.md"), "kept");
}

TEST_F(Workspace, GitRunsOnlyWhileTheRepositoryIsMissing) {
  // Any entry named .git counts; git itself would refuse this one.
  fs::create_directories(ws());
  write_text(ws() / ".git", "not a repository");
  ASSERT_TRUE(ensure_workspace(config_));
  EXPECT_EQ(read_text(ws() / ".git"), "not a repository");

  // Without git on the path the folder and link are still there.
  fs::remove(ws() / ".git");
  ScopedEnv path("PATH", (tmp_ / "no-programs").string());
  const auto failed = ensure_workspace(config_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Failed to run git init: ")) << failed.error().text();
  EXPECT_TRUE(fs::is_symlink(ws() / "meetings"));
}

// ---- The texts ----

std::vector<search::IntentReference> sixteen_open_and_two_closed() {
  std::vector<search::IntentReference> items;
  for (int i = 0; i < 18; ++i) {
    search::IntentReference item;
    item.title = fmt::format("Meeting {}", i);
    item.kind = static_cast<md::IntentKind>(i % 4);
    item.what = fmt::format("Item {}", i);
    if (i % 2 == 0) item.who = "Ben";
    if (i % 3 == 0) item.by_date = fmt::format("2026-04-0{}", i % 9 + 1);
    item.status = i == 3 ? "done" : i == 5 ? "Open" : "open";
    items.push_back(item);
  }
  return items;
}

TEST(AssistantTexts, FullInstructionsMatchTheirGoldens) {
  const fs::path meetings = "/home/ana/meetings";
  std::vector<search::SearchHit> recent(2);
  recent[0].title = "Weekly sync";
  recent[0].date = "2026-03-05T14:07:00-05:00";
  recent[0].content_type = "meeting";
  recent[0].path = "/home/ana/meetings/2026/03/weekly-sync.md";
  recent[1].title = "Idea: pricing";
  recent[1].date = "2026-03-04T09:00:00Z";
  recent[1].content_type = "memo";
  recent[1].path = "/home/ana/meetings/2026/03/idea-pricing.md";
  const auto text = build_instructions_from(meetings, recent, sixteen_open_and_two_closed());
  test_support::expect_golden("assistant/instructions.md", text);
  // Sixteen open items give fifteen lines; "done" and "Open" are not open.
  EXPECT_EQ(count_of(text, "- [Meeting "), 15);
  EXPECT_EQ(count_of(text, "- [Meeting 3]"), 0);
  EXPECT_EQ(count_of(text, "- [Meeting 5]"), 0);

  // An empty library has neither list.
  test_support::expect_golden("assistant/instructions-empty.md", build_instructions_from(meetings, {}, {}));
  test_support::expect_golden("assistant/deferred.md", deferred_instructions_text());
}

constexpr std::string_view weekly_sync_note = R"(---
title: Weekly sync
type: meeting
date: 2026-03-05T14:07:00-05:00
duration: 45m
attendees:
- Ana
- Ben
context: Quarterly planning
calendar_event: Planning sync
decisions:
- text: Ship in May
  topic: launch
- text: Hire two engineers
intents:
- kind: action-item
  what: Draft the plan
  who: Ben
  status: open
  by_date: 2026-03-12
- kind: commitment
  what: Send the notes
  status: done
- kind: open-question
  what: Which region first?
  status: open
---

# Weekly sync

Ana: Let's ship in May.
)";

TEST(AssistantTexts, MeetingContextMatchesItsGolden) {
  const auto text =
      meeting_context_text("/home/ana/meetings/2026/03/weekly-sync.md", weekly_sync_note, "/home/ana/meetings");
  ASSERT_TRUE(text) << text.error().text();
  test_support::expect_golden("assistant/meeting-context.md", *text);

  // No decisions and only closed intents: neither heading.
  const std::string bare = "---\ntitle: Bare\ntype: memo\ndate: 2026-03-05T14:07:00Z\nduration: 1m\nintents:\n"
                           "- kind: commitment\n  what: x\n  status: done\n---\nbody\n";
  const auto plain = meeting_context_text("/m/bare.md", bare, "/m");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(count_of(*plain, "## Decisions Made"), 0);
  EXPECT_EQ(count_of(*plain, "## Open Action Items"), 0);
  EXPECT_EQ(count_of(*plain, "- **Attendees**"), 0);

  const auto broken = meeting_context_text("/m/broken.md", "---\ntitle: [unclosed\n---\nbody\n", "/m");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("Bad frontmatter: ")) << broken.error().text();
}

TEST(AssistantTexts, TheNoteBodyIsCutAtTwelveThousandCharactersNotBytes) {
  const std::string head = "---\ntitle: Long\ntype: meeting\ndate: 2026-03-05T14:07:00Z\nduration: 1m\n---\n";
  const std::string truncation = "\n\n...[transcript truncated — read the full file for the rest]\n";
  struct Case {
    std::size_t characters;
    bool truncated;
  };
  for (const Case c : {Case{12'000, false}, Case{12'001, true}}) {
    // "é" is two bytes: a byte count would cut at 6,000 characters.
    std::string body;
    std::string first;  // the first 12,000 characters
    for (std::size_t i = 0; i < c.characters; ++i) {
      body += i % 2 ? "é" : "a";
      if (i < meeting_body_limit) first += i % 2 ? "é" : "a";
    }
    const auto text = meeting_context_text("/m/long.md", head + body, "/m");
    ASSERT_TRUE(text) << text.error().text();
    const auto start = text->find("`/m/long.md`\n\n") + std::string("`/m/long.md`\n\n").size();
    const auto kept = text->substr(start, text->find("\n\n## Instructions") - start);
    const std::string expected = c.truncated ? first + truncation : body;
    // The body after the closing fence may begin with its blank line; compare the end.
    EXPECT_TRUE(kept.ends_with(expected)) << c.characters;
    EXPECT_EQ(count_of(*text, "[transcript truncated"), c.truncated ? 1 : 0) << c.characters;
  }
}

TEST(AssistantTexts, TheArtifactPreviewShowsTwoHundredLines) {
  test_support::expect_golden("assistant/artifact.md",
                              open_artifact_text("/home/ana/meetings/artifacts/plan.md", "# Plan\n\n- ship\n"));
  auto lines = [](int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += fmt::format("line {}\n", i);
    return text;
  };
  const auto two_hundred = open_artifact_text("/a/x.md", lines(200));
  EXPECT_EQ(count_of(two_hundred, "[preview truncated]"), 0);
  EXPECT_TRUE(two_hundred.ends_with("line 200\n```\n"));
  const auto more = open_artifact_text("/a/x.md", lines(201));
  EXPECT_TRUE(more.ends_with("line 200\n... [preview truncated]\n```\n")) << more;
  for (const char* blank : {"", "  \n\t\n"})
    EXPECT_TRUE(open_artifact_text("/a/x.md", blank).ends_with("## Preview\n\n_File is empty._\n")) << blank;
}

// ---- The live section across rewrites ----

TEST(AssistantTexts, TheLiveSectionIsCarriedOnlyWhileASessionRunsAndOnlyWhenWhole) {
  const auto section = live_transcript_section();
  const std::string with_section = "old instructions\n" + section;
  struct Case {
    const char* name;
    std::string previous;
    bool active;
    bool carried;
  };
  const std::vector<Case> cases = {
      {"running, whole section", with_section, true, true},
      {"ended session", with_section, false, false},
      {"start after end", std::string(live_end_marker) + "\n" + std::string(live_start_marker), true, false},
      {"start marker alone", std::string(live_start_marker), true, false},
      {"no previous file", "", true, false},
  };
  for (const auto& c : cases) {
    const auto text = with_live_section("new  \n\n", c.previous, c.active);
    EXPECT_EQ(text, c.carried ? "new\n" + section + "\n" : "new  \n\n") << c.name;
  }
}

TEST_F(Workspace, RewritingWhileALiveTranscriptRunsKeepsOneSectionInBothFiles) {
  ASSERT_TRUE(ensure_workspace(config_));
  write_text(ws() / "CLAUDE.md", "previous\n" + live_transcript_section());
  ASSERT_TRUE(storage::pid::create_pid_file(file("live-transcript.pid")));  // this process runs the session
  ASSERT_TRUE(write_deferred_instructions(ws()));
  ASSERT_TRUE(write_deferred_instructions(ws()));
  const auto claude = read_text(ws() / "CLAUDE.md");
  EXPECT_EQ(count_of(claude, std::string(live_start_marker)), 1);
  EXPECT_TRUE(claude.starts_with("# Pellum Assistant\n\nYou are running inside Pellum Recall."));
  EXPECT_EQ(read_text(ws() / "AGENTS.md"), claude);

  ASSERT_TRUE(storage::pid::remove_pid_file(file("live-transcript.pid")));
  ASSERT_TRUE(write_deferred_instructions(ws()));
  EXPECT_EQ(read_text(ws() / "CLAUDE.md"), deferred_instructions_text());
  EXPECT_EQ(read_text(ws() / "AGENTS.md"), deferred_instructions_text());
}

// ---- Context files, clean-up and the staged write ----

TEST_F(Workspace, ContextFilesAreWrittenAndClearedAndAMissingOneClearsFine) {
  ASSERT_TRUE(ensure_workspace(config_));
  const auto note = config_.output_dir / "weekly-sync.md";
  write_text(note, std::string(weekly_sync_note));
  ASSERT_TRUE(write_meeting_context(ws(), note, config_));
  EXPECT_TRUE(read_text(ws() / "CURRENT_MEETING.md").starts_with("# Meeting Context\n"));
  EXPECT_EQ(mode_of(ws() / "CURRENT_MEETING.md"), 0600u);
  ASSERT_TRUE(clear_current_meeting(ws()));
  EXPECT_FALSE(fs::exists(ws() / "CURRENT_MEETING.md"));
  EXPECT_TRUE(clear_current_meeting(ws()));
  EXPECT_TRUE(clear_open_artifact(ws()));
  EXPECT_TRUE(clear_assistant_context(ws()));

  const auto missing = write_meeting_context(ws(), config_.output_dir / "gone.md", config_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("Cannot read meeting: ")) << missing.error().text();
  const auto artifact = write_open_artifact(ws(), config_.output_dir / "gone.md");
  ASSERT_FALSE(artifact);
  EXPECT_TRUE(artifact.error().text().starts_with(fmt::format("Cannot read artifact {}: ", (config_.output_dir / "gone.md").string())));
}

TEST_F(Workspace, StartUpRemovesOnlyDiscussFoldersAndTheContextFiles) {
  reset_workspace_state();
  EXPECT_FALSE(fs::exists(ws()));  // nothing is created

  fs::create_directories(ws() / "discuss-1" / "deep");
  write_text(ws() / "discuss-1" / "deep" / "x.md", "x");
  write_text(ws() / "discuss-file", "a file stays");
  fs::create_directories(ws() / "artifacts");
  fs::create_directories(tmp_ / "elsewhere");
  write_text(tmp_ / "elsewhere" / "keep.md", "keep");
  fs::create_directory_symlink(tmp_ / "elsewhere", ws() / "discuss-link");
  for (const char* name : {"CURRENT_MEETING.md", "CURRENT_ARTIFACT.md", "ASSISTANT_CONTEXT.md", "CLAUDE.md"})
    write_text(ws() / name, "x");

  reset_workspace_state();
  EXPECT_FALSE(fs::exists(ws() / "discuss-1"));
  EXPECT_EQ(read_text(ws() / "discuss-file"), "a file stays");
  EXPECT_TRUE(fs::is_directory(ws() / "artifacts"));
  EXPECT_EQ(read_text(tmp_ / "elsewhere" / "keep.md"), "keep");
  for (const char* gone : {"CURRENT_MEETING.md", "CURRENT_ARTIFACT.md", "ASSISTANT_CONTEXT.md"})
    EXPECT_FALSE(fs::exists(ws() / gone)) << gone;
  EXPECT_TRUE(fs::exists(ws() / "CLAUDE.md"));
}

TEST_F(Workspace, AStagedWriteCannotBeTurnedAgainstAnotherFile) {
  ASSERT_TRUE(ensure_workspace(config_));
  // An agent plants links at the old fixed staging names and at the target itself.
  write_text(tmp_ / "victim", "precious");
  fs::create_symlink(tmp_ / "victim", ws() / ".CLAUDE.md.tmp");
  fs::create_symlink(tmp_ / "victim", ws() / "CLAUDE.md.tmp");
  fs::create_symlink(tmp_ / "victim", ws() / "CURRENT_ARTIFACT.md");
  ASSERT_TRUE(write_atomically(ws() / "CLAUDE.md", "new"));
  ASSERT_TRUE(write_atomically(ws() / "CURRENT_ARTIFACT.md", "replaced"));
  EXPECT_EQ(read_text(tmp_ / "victim"), "precious");
  EXPECT_EQ(read_text(ws() / "CLAUDE.md"), "new");
  EXPECT_FALSE(fs::is_symlink(ws() / "CURRENT_ARTIFACT.md"));
  EXPECT_EQ(mode_of(ws() / "CLAUDE.md"), 0600u);

  EXPECT_EQ(write_atomically(ws() / "..", "x").error().text(), fmt::format("Invalid file name: {}", (ws() / "..").string()));
  EXPECT_EQ(write_atomically(ws() / "\xff.md", "x").error().text(),
            fmt::format("Invalid file name: {}", (ws() / "\xff.md").string()));
  const auto no_folder = write_atomically(ws() / "missing" / "CLAUDE.md", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().text().starts_with("Failed to atomically replace ")) << no_folder.error().text();
}

}  // namespace
}  // namespace orvane::desktop_main::assistant
