// A share's payload from a meeting's front matter and body: what each part takes, the
// fallbacks to the body's sections, the limits, and the hash following only what is
// included.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/cloud_sync/share_content.hpp"

namespace orvane::cloud_sync {
namespace share_content_test {

namespace md = note::markdown;
using cloud::cloud_share::SharedActionItem;

constexpr Include everything{true, true, true, true, true, true};

md::Frontmatter meeting() {
  md::Frontmatter fm;
  fm.title = "Roadmap review";
  fm.date = {2025, 3, 4, 10, 11, 12, 0, 3600};
  fm.duration = "45m";
  return fm;
}

md::ActionItem action(std::string assignee, std::string task, std::string status, std::optional<std::string> due = {}) {
  md::ActionItem item;
  item.assignee = std::move(assignee);
  item.task = std::move(task);
  item.status = std::move(status);
  item.due = std::move(due);
  return item;
}

md::Decision decision(std::string text) {
  md::Decision d;
  d.text = std::move(text);
  return d;
}

constexpr std::string_view body =
    "## Summary\n\nWe agreed on the plan.\n\n## Decisions\n\n- Ship in May\n- [x] Hire two\n\n"
    "## Action items\n\n- [x] Send the deck\n* [ ] Book the room\n\n## Notes\n\nFree text.\n";

TEST(ShareContentFromMeeting, TitleStartDurationAndTheIncludedParts) {
  md::Frontmatter fm = meeting();
  fm.attendees = {"Ana", "  Ana  ", "Ben"};
  fm.people = {"Ben", "Cleo"};
  fm.action_items = {action("Ana", "Write the memo", "DONE", "Friday"), action("", "Call", "Open", "")};
  const Content full = content_from_meeting(fm, body, everything);
  EXPECT_EQ(full.title, "Roadmap review");
  EXPECT_EQ(full.started_at, "2025-03-04T10:11:12+01:00");
  EXPECT_EQ(full.duration, "45m");
  EXPECT_EQ(full.summary, "We agreed on the plan.");
  EXPECT_EQ(full.decisions, (std::vector<std::string>{"Ship in May", "Hire two"}));
  EXPECT_EQ(full.action_items, (std::vector<SharedActionItem>{{"Write the memo", "Ana", "Friday", true},
                                                               {"Call", std::nullopt, std::nullopt, false}}));
  EXPECT_EQ(full.notes, "Free text.");
  EXPECT_EQ(full.participants, (std::vector<std::string>{"Ana", "Ben", "Cleo"}));
  EXPECT_EQ(full.transcript, std::nullopt);

  // Without participants, no names at all: no list and no owners.
  const Content no_names = content_from_meeting(fm, body, {true, true, true, true, false, true});
  EXPECT_EQ(no_names.participants, std::nullopt);
  ASSERT_TRUE(no_names.action_items);
  EXPECT_EQ(no_names.action_items->at(0).owner, std::nullopt);

  const Content title_only = content_from_meeting(fm, body, {});
  EXPECT_EQ(title_only.to_json(),
            R"({"v":1,"title":"Roadmap review","started_at":"2025-03-04T10:11:12+01:00","duration":"45m"})");
}

TEST(ShareContentFromMeeting, TitleDateAndDurationForms) {
  md::Frontmatter fm = meeting();
  std::string multibyte(499, 'a');
  multibyte += "\u00e9";
  const std::pair<std::string, std::string> titles[] = {
      {"", "Meeting notes"},
      {"   ", "Meeting notes"},
      {std::string(600, 't'), std::string(500, 't')},
      {multibyte, std::string(499, 'a')},
  };
  for (const auto& [title, want] : titles) {
    fm.title = title;
    EXPECT_EQ(content_from_meeting(fm, "", {}).title, want) << title;
  }
  const std::pair<std::string, std::optional<std::string>> durations[] = {
      {"0s", std::nullopt}, {"  ", std::nullopt}, {" 1h 5m ", "1h 5m"}, {std::string(40, 'd'), std::string(32, 'd')}};
  for (const auto& [duration, want] : durations) {
    fm.duration = duration;
    EXPECT_EQ(content_from_meeting(fm, "", {}).duration, want) << duration;
  }
  fm.date = {2025, 3, 4, 10, 11, 12, 500'000'000, 0};
  EXPECT_EQ(content_from_meeting(fm, "", {}).started_at, "2025-03-04T10:11:12.500+00:00");
  fm.date = {2025, 3, 4, 10, 11, 12, 123'456, -5 * 3600 - 1800};
  EXPECT_EQ(content_from_meeting(fm, "", {}).started_at, "2025-03-04T10:11:12.000123456-05:30");
}

TEST(ShareContentFromMeeting, DecisionsFallBackWhenTheListHasNoText) {
  md::Frontmatter fm = meeting();
  fm.decisions = {decision("  "), decision("Keep the name")};
  EXPECT_EQ(content_from_meeting(fm, body, everything).decisions, (std::vector<std::string>{"Keep the name"}));
  // No front-matter decisions: the body's section, done marks dropped.
  fm.decisions.clear();
  EXPECT_EQ(content_from_meeting(fm, body, everything).decisions,
            (std::vector<std::string>{"Ship in May", "Hire two"}));
  // Decisions that are all blank give the renderer's lines of them, bare bullets: no
  // decision reading "-".
  fm.decisions = {decision(""), decision(" ")};
  EXPECT_EQ(content_from_meeting(fm, body, everything).decisions, std::nullopt);
}

TEST(ShareContentFromMeeting, ActionItemsFallBackOnlyWithoutAny) {
  md::Frontmatter fm = meeting();
  EXPECT_EQ(content_from_meeting(fm, body, everything).action_items,
            (std::vector<SharedActionItem>{{"Send the deck", std::nullopt, std::nullopt, true},
                                           {"Book the room", std::nullopt, std::nullopt, false}}));
  fm.action_items = {action("Ana", " ", "open")};
  EXPECT_EQ(content_from_meeting(fm, body, everything).action_items, std::nullopt);

  const std::pair<std::string, bool> statuses[] = {{"done", true}, {"DoNe", true}, {"done ", false}, {"completed", false}};
  for (const auto& [status, done] : statuses) {
    fm.action_items = {action("Ana", "Task", status)};
    const auto items = content_from_meeting(fm, "", everything).action_items;
    ASSERT_TRUE(items) << status;
    EXPECT_EQ(items->at(0).done, done) << status;
  }
}

TEST(ShareContentFromMeeting, ListsKeepTheirFirst500AndNamesTheirLimit) {
  md::Frontmatter fm = meeting();
  for (int i = 0; i < 600; ++i) fm.decisions.push_back(decision(fmt::format("Decision {}", i)));
  for (int i = 0; i < 600; ++i) fm.attendees.push_back(fmt::format("Person {}", i));
  fm.people = {std::string(250, 'p')};
  const Content content = content_from_meeting(fm, "", everything);
  ASSERT_TRUE(content.decisions && content.participants);
  EXPECT_EQ(content.decisions->size(), 500u);
  EXPECT_EQ(content.decisions->back(), "Decision 499");
  EXPECT_EQ(content.participants->size(), 500u);

  fm.attendees = {std::string(250, 'p')};
  EXPECT_EQ(content_from_meeting(fm, "", everything).participants, (std::vector<std::string>{std::string(200, 'p')}));
}

TEST(ShareContentFromMeeting, HashFollowsOnlyIncludedParts) {
  md::Frontmatter fm = meeting();
  const Include summary_only{true, false, false, false, false, false};
  const std::string before = content_from_meeting(fm, body, summary_only).hash();
  const std::string notes_changed = "## Summary\n\nWe agreed on the plan.\n\n## Notes\n\nOther text.\n";
  EXPECT_EQ(content_from_meeting(fm, notes_changed, summary_only).hash(), before);
  const std::string summary_changed = "## Summary\n\nWe agreed on another plan.\n";
  EXPECT_NE(content_from_meeting(fm, summary_changed, summary_only).hash(), before);
  fm.attendees = {"Ana"};
  EXPECT_EQ(content_from_meeting(fm, body, summary_only).hash(), before);
}

TEST(ShareContentFromMeeting, PartsPresent) {
  md::Frontmatter fm = meeting();
  EXPECT_EQ(parts_present(fm, body), (Include{true, true, true, true, false, false}));
  fm.people = {"Ana"};
  EXPECT_EQ(parts_present(fm, "## Transcript\n\nHello.\n"), (Include{false, false, false, false, true, true}));
  EXPECT_EQ(parts_present(meeting(), "## Summary\n\n   \n"), Include{});
}

}  // namespace share_content_test
}  // namespace orvane::cloud_sync
