#include <gtest/gtest.h>

#include <string>

#include "orvane/jobs/resummarize_text.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs::resummarize {
namespace {

namespace fs = std::filesystem;
using note::markdown::ActionItem;
using note::markdown::Decision;
using note::markdown::Intent;
using note::markdown::IntentKind;
using test_support::TempDir;
using test_support::write_text;

ActionItem item(std::string task, std::string status = "open", std::optional<std::string> due = std::nullopt,
                std::string assignee = "unassigned") {
  return {std::move(assignee), std::move(task), std::move(due), std::move(status), std::nullopt};
}

MergeOutcome outcome_of(const std::vector<MergeNote>& notes, std::string_view subject) {
  for (const auto& n : notes)
    if (n.subject == subject) return n.outcome;
  return MergeOutcome{MergeOutcome::Carried{}};
}

TEST(ResummarizeMerge, ActionItemTable) {
  // Different keys: the new one is added, the done old one kept.
  auto r = merge_action_items({item("Send deck", "done")}, {item("send the deck")});
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].task, "send the deck");
  EXPECT_TRUE(std::holds_alternative<MergeOutcome::Kept>(outcome_of(r.notes, "Send deck").value));

  // Same key: new wording, carried.
  r = merge_action_items({item("Send deck")}, {item("send  deck!")});
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].task, "send  deck!");
  EXPECT_TRUE(std::holds_alternative<MergeOutcome::Carried>(r.notes.at(0).outcome.value));

  // Both old values kept against the regenerated ones, with both conflicts recorded.
  r = merge_action_items({item("Ship", "open", "2025-06-01", "Dana")}, {item("ship", "open", "2025-06-10", "Lee")});
  EXPECT_EQ(r.items[0].due, "2025-06-01");
  EXPECT_EQ(r.items[0].assignee, "Dana");
  auto* conflict = std::get_if<MergeOutcome::CarriedWithConflict>(&r.notes.at(0).outcome.value);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->conflicts,
            "due kept as 2025-06-01 (regenerated pass said 2025-06-10); assignee kept as 'Dana' "
            "(regenerated pass said 'Lee')");

  r = merge_action_items({item("Ship", "open", std::nullopt, "Dana")}, {item("ship")});
  EXPECT_EQ(r.items[0].assignee, "Dana");
  EXPECT_TRUE(std::holds_alternative<MergeOutcome::Carried>(r.notes.at(0).outcome.value));
  r = merge_action_items({item("Ship")}, {item("ship", "open", std::nullopt, "Lee")});
  EXPECT_EQ(r.items[0].assignee, "Lee");
  // The other words for nobody are no owner to keep, nor a name to conflict with.
  r = merge_action_items({item("Ship", "open", std::nullopt, "TBD")}, {item("ship", "open", std::nullopt, "Lee")});
  EXPECT_EQ(r.items[0].assignee, "Lee");
  EXPECT_TRUE(std::holds_alternative<MergeOutcome::Carried>(r.notes.at(0).outcome.value));
  r = merge_action_items({item("Ship", "open", std::nullopt, "Dana")}, {item("ship", "open", std::nullopt, "N/A")});
  EXPECT_EQ(r.items[0].assignee, "Dana");
  EXPECT_TRUE(std::holds_alternative<MergeOutcome::Carried>(r.notes.at(0).outcome.value));

  // Duplicate old keys: neither merged; kept or dropped as ambiguous.
  r = merge_action_items({item("Ship", "done"), item("ship")}, {item("SHIP")});
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].task, "SHIP");
  EXPECT_EQ(r.items[1].status, "done");
  for (const auto& n : r.notes) EXPECT_TRUE(std::holds_alternative<MergeOutcome::Ambiguous>(n.outcome.value));

  // Gone from the new pass: open items go, done items stay at the end.
  r = merge_action_items({item("Old open"), item("Old done", "done")}, {item("new")});
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[1].task, "Old done");
  EXPECT_TRUE(std::holds_alternative<MergeOutcome::Dropped>(outcome_of(r.notes, "Old open").value));
}

TEST(ResummarizeMerge, DecisionsKeepTheUsersFields) {
  Decision old{"D-1", std::nullopt, "Use Postgres", "storage", std::nullopt, std::nullopt};
  Decision fresh{std::nullopt, std::nullopt, "use postgres.", "db", "CTO", std::nullopt};
  auto r = merge_decisions({old}, {fresh});
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].text, "use postgres.");
  EXPECT_EQ(r.items[0].id, "D-1");
  EXPECT_EQ(r.items[0].topic, "storage");
  EXPECT_FALSE(r.items[0].authority);  // an absent old authority clears the regenerated one
}

TEST(ResummarizeMerge, IntentsOfEditedSectionsStay) {
  const std::vector<Intent> old = {{IntentKind::Commitment, "old promise", std::nullopt, "open", std::nullopt},
                                   {IntentKind::OpenQuestion, "old q", std::nullopt, "open", std::nullopt}};
  auto fresh = intents_from_merged({item("t", "open", std::nullopt, ""), item("u", "open", std::nullopt, "TBD"),
                                    item("v", "open", std::nullopt, "Dana")},
                                   {},
                                   {{IntentKind::Commitment, "new promise", std::nullopt, "open", std::nullopt},
                                    {IntentKind::OpenQuestion, "new q", std::nullopt, "open", std::nullopt}});
  // An empty assignee, like "TBD", names nobody: no owner, never an empty name.
  EXPECT_EQ(fresh[0].who, std::nullopt);
  EXPECT_EQ(fresh[1].who, std::nullopt);
  EXPECT_EQ(fresh[2].who, "Dana");
  fresh.erase(fresh.begin() + 1, fresh.begin() + 3);
  auto merged = merge_intents(fresh, old, {"Commitments"});
  std::vector<std::string> whats;
  for (const auto& i : merged) whats.push_back(i.what);
  EXPECT_EQ(whats, (std::vector<std::string>{"t", "new q", "old promise"}));
}

TEST(ResummarizeSplice, PlacementTable) {
  struct Case {
    std::string body, want;
    std::vector<std::string> replaced;
  };
  const std::string block = "## Summary\n\nnew points\n\n";
  const Case cases[] = {
      {"## Notes\n\nmine\n\n## Transcript\n\nt\n", block + "## Notes\n\nmine\n\n## Transcript\n\nt\n", {}},
      {"just text\n", "just text\n## Summary\n\nnew points\n", {}},
      {"## Notes\n\nmine\n\n## Summary\n\nold\n\n## Transcript\n\nt\n## Decisions\n\n- d\n",
       "## Notes\n\nmine\n\n" + block + "## Transcript\n\nt\n", {"Decisions", "Summary"}},
      {"## Action Items\n\n- a\n\n## Decisions\n\n- d\n\n## Transcript\n\nt\n", block + "## Transcript\n\nt\n",
       {"Action Items", "Decisions"}},
  };
  for (const auto& c : cases) {
    auto spliced = splice_ai_sections(c.body, "new points\n");
    ASSERT_TRUE(spliced) << c.body;
    EXPECT_EQ(spliced->first, c.want) << c.body;
    EXPECT_EQ(spliced->second, c.replaced) << c.body;
  }
  EXPECT_FALSE(splice_ai_sections("## Decisions\n\na\n\n## Decisions\n\nb\n", "x"));
  auto crlf = splice_ai_sections("## Notes\r\n\r\nmine\r\n", "p\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->first, "## Summary\r\n\r\np\r\n\r\n## Notes\r\n\r\nmine\r\n");
}

TEST(ResummarizeSplice, EditedSectionsAreKept) {
  const std::string ai = "new points\n\n## Decisions\n\n- [x] new\n\n## Open Questions\n\n- q\n";
  auto kept = keep_edited_sections(ai, "## Summary\n\nmy summary\n\n## Transcript\n\nt\n", {"Summary", "Open Questions"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, "my summary\n\n## Decisions\n\n- [x] new\n\n## Open Questions\n\n- q\n");
  EXPECT_EQ(kept->second, std::vector<std::string>{"Summary"});
  auto unchanged = keep_edited_sections(ai, "", {});
  EXPECT_EQ(unchanged->first, ai);
}

TEST(ResummarizeSummary, DegenerateAnswers) {
  EXPECT_TRUE(is_empty_summary(false, "SUMMARY:\n## Decisions\n**Action Items**\n\n"));
  EXPECT_FALSE(is_empty_summary(true, ""));
  EXPECT_FALSE(is_empty_summary(false, "We met and talked."));
  EXPECT_TRUE(is_unstructured_output(true, false, "We met and talked."));
  EXPECT_FALSE(is_unstructured_output(false, false, "We met and talked."));
  EXPECT_FALSE(is_unstructured_output(true, false, "# Summary\nprose"));
}

TEST(ResummarizeBackups, KeepTheNewestThreeOfThisNoteOnly) {
  TempDir dir;
  const fs::path note = dir / "m.md";
  for (std::uint64_t stamp : {1, 2, 3, 4}) write_text(timestamped_backup_path(note, stamp), "b");
  for (const char* other : {".m.md.pre-resummarize.12x.bak", ".m.md.pre-resummarize..bak",
                            ".m.md2.pre-resummarize.1.bak"})
    write_text(dir / other, "keep");
  prune_resummarize_backups(note, 3);
  EXPECT_FALSE(fs::exists(timestamped_backup_path(note, 1)));
  for (std::uint64_t stamp : {2, 3, 4}) EXPECT_TRUE(fs::exists(timestamped_backup_path(note, stamp)));
  for (const char* other : {".m.md.pre-resummarize.12x.bak", ".m.md.pre-resummarize..bak",
                            ".m.md2.pre-resummarize.1.bak"})
    EXPECT_TRUE(fs::exists(dir / other)) << other;
  const auto a = next_backup_timestamp(), b = next_backup_timestamp();
  EXPECT_LT(a, b);
}

}  // namespace
}  // namespace orvane::jobs::resummarize
