// Artifacts from meeting templates over small notes: the debrief memo whole, the
// placeholders a sparse note gets, the kinds as typed, the names made unique, and the
// refusals in the order the user meets them.
#include "orvane/desktop_library/meeting_artifacts.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "orvane/config/config.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::commands {
namespace {

using test_support::read_text;
using test_support::ScopedEnv;
using test_support::write_text;

constexpr std::string_view full_note = R"(---
title: '  Weekly sync '
type: meeting
date: 2025-03-20T14:07:00-05:00
duration: 45m
attendees:
- Ana
- Ben
decisions:
- text: Ship in May
action_items:
- assignee: Zod
  task: Send deck
  due: 2025-03-21
  status: open
- assignee: Ana
  task: Book room
  status: open
---

# Weekly sync

## Summary

  We planned the launch.

Ana leads.

## Open Questions

- Which region first?

## Summary

Not this one.
)";

std::string note_with(std::string_view title, std::string_view body) {
  return fmt::format("---\ntitle: '{}'\ntype: meeting\ndate: 2025-03-20T09:00:00Z\nduration: 1m\n---\n{}", title, body);
}

TEST(MeetingArtifactText, TheDebriefMemoTakesTheFirstSectionsAndTheFrontMatter) {
  const auto memo = meeting_artifact_text("/h/meetings/weekly.md", full_note, "debrief-memo");
  ASSERT_TRUE(memo) << memo.error().text();
  EXPECT_EQ(memo->title, "Debrief Memo - Weekly sync");
  EXPECT_EQ(memo->text,
            "---\ntitle: Debrief Memo - Weekly sync\nartifact_type: debrief-memo\nsource_meeting: /h/meetings/weekly.md\n"
            "source_title: Weekly sync\nsource_date: 2025-03-20T14:07:00-05:00\nlinked_slug: weekly-sync\n---\n\n"
            "# Summary\n\nWe planned the launch.\nAna leads.\n\n## Decisions\n\n- Ship in May\n\n## Action Items\n\n"
            "- Zod: Send deck (due 2025-03-21)\n- Ana: Book room\n\n## Open Questions\n\n- Which region first?\n\n"
            "## Next Move\n\n- Write the next action the team should take from this conversation.\n");
}

TEST(MeetingArtifactText, WhatTheNoteLacksGetsItsPlaceholder) {
  struct Case {
    std::string name;
    std::string note;
    std::string kind;
    std::string expected_piece;
  };
  const std::vector<Case> cases = {
      {"bare debrief", note_with("Bare", "# Bare\n"), "debrief-memo",
       "# Summary\n\n- Add a concise recap of what happened.\n- Pull the strongest 2-3 moments from the meeting.\n\n"
       "## Decisions\n\n- Add any decisions that should carry forward.\n\n## Action Items\n\n- Add the next actions and "
       "owners.\n\n## Open Questions\n\n- Add unresolved questions worth carrying into the next conversation.\n"},
      {"blank first summary", note_with("Blank", "## summary\n\n   \n## Summary\n\nLater text\n"), "debrief-memo",
       "# Summary\n\n- Add a concise recap"},
      {"brief without attendees", note_with("Bare", ""), "meeting-brief", "- Attendees: _Add attendees if needed._\n"},
      {"punctuation title", note_with("!!!", ""), "decision-memo", "linked_slug: \n---\n\n# Decision\n"},
  };
  for (const auto& c : cases) {
    const auto artifact = meeting_artifact_text("/h/m.md", c.note, c.kind);
    ASSERT_TRUE(artifact) << c.name << ": " << artifact.error().text();
    EXPECT_NE(artifact->text.find(c.expected_piece), std::string::npos) << c.name << "\n" << artifact->text;
  }
}

class MeetingArtifacts : public test_support::DataDirTest {
 protected:
  MeetingArtifacts() : home_("HOME", tmp_.path().string()) {
    config_.output_dir = tmp_ / "meetings";
    fs::create_directories(config_.output_dir / "sub");
    write_text(config_.output_dir / "weekly.md", std::string(full_note));
  }
  fs::path artifacts() const { return data_ / "assistant" / "artifacts"; }

  config::Config config_;

 private:
  ScopedEnv home_;
};

TEST_F(MeetingArtifacts, AKindAsTypedIsNormalizedAndASecondArtifactTakesTheNextName) {
  const std::string given = (config_.output_dir / "sub" / ".." / "weekly.md").string();
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    auto made = create_artifact_from_meeting(given, " Follow-Up-Email ", config_, "2025-03-20");
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->template_kind, "follow-up-email");
    EXPECT_EQ(made->title, "Follow-up Email - Weekly sync");
    EXPECT_EQ(read_text(made->path), made->content);
    names.push_back(fs::path(made->path).filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2025-03-20-follow-up-email-weekly-sync.md",
                                             "2025-03-20-follow-up-email-weekly-sync-2.md"}));
  auto brief = create_artifact_from_meeting(given, "meeting-brief", config_, "2025-03-20");
  ASSERT_TRUE(brief) << brief.error().text();
  EXPECT_NE(brief->content.find(fmt::format("- Source meeting: [Weekly sync]({})\n", given)), std::string::npos);
  EXPECT_NE(brief->content.find("source_meeting: " + given + "\n"), std::string::npos);
  EXPECT_EQ(read_text(config_.output_dir / "weekly.md"), full_note);
}

TEST_F(MeetingArtifacts, RefusalsComeInTheOrderOfTheSteps) {
  write_text(config_.output_dir / "broken.md", "---\ntitle: [unclosed\n---\nbody\n");
  write_text(tmp_ / "outside.md", std::string(full_note));

  const auto outside = create_artifact_from_meeting((tmp_ / "outside.md").string(), "debrief-memo", config_, "2025-03-20");
  ASSERT_FALSE(outside);
  EXPECT_FALSE(fs::exists(artifacts()));
  const auto broken =
      create_artifact_from_meeting((config_.output_dir / "broken.md").string(), "debrief-memo", config_, "2025-03-20");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("Bad frontmatter: ")) << broken.error().text();

  const auto memo = create_artifact_from_meeting((config_.output_dir / "weekly.md").string(), "memo", config_, "2025-03-20");
  ASSERT_FALSE(memo);
  EXPECT_EQ(memo.error().text(),
            "Unknown artifact template 'memo'. Use follow-up-email, meeting-brief, debrief-memo, or decision-memo.");
  EXPECT_TRUE(fs::is_directory(artifacts()));
  EXPECT_TRUE(fs::is_empty(artifacts()));
}

}  // namespace
}  // namespace orvane::desktop_library::commands
