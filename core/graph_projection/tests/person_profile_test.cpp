#include "orvane/graph_projection/person_profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projection_rows.hpp"

namespace orvane::graph_projection {
namespace person_profile_test {

using projection_rows::failure;
using projection_rows::in_two_minutes;
using projection_rows::passed;
using projection_rows::ProjectionRows;

graph::PolicyPersonProfile profile_of(ProjectionRows& rows, std::string_view selector) {
  auto profile = person_profile(rows.db(), selector, in_two_minutes());
  EXPECT_TRUE(profile) << profile.error().text();
  return profile ? *profile : graph::PolicyPersonProfile{};
}

std::string day(int d) { return "2025-05-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + "T09:00:00+00:00"; }

TEST(PersonProfile, NobodyNamedGivesTheTrimmedSelectorAndNoLists) {
  ProjectionRows rows;
  rows.person("zod", "Zod Ruiz");
  EXPECT_EQ(profile_of(rows, "  Kim Lee \t"), (graph::PolicyPersonProfile{"Kim Lee", {}, {}, {}, {}}));
  EXPECT_EQ(profile_of(rows, " "), graph::PolicyPersonProfile{});
  EXPECT_EQ(failure(person_profile(rows.db(), "zod", passed())),
            "IO error: graph corpus resource budget or deadline exceeded");
}

TEST(PersonProfile, MeetingsDecisionsAndTopicsOnlyOfMeetingsAttendedOrSpokenIn) {
  ProjectionRows rows;
  const auto zod = rows.person("zod", "Zod Ruiz", 1, "x", R"(["Z"])");
  const auto kim = rows.person("kim", "Kim");
  const auto spoke = rows.meeting("/m/a/b.md", "Spoke", day(3), "memo");
  const auto attended = rows.meeting("/m/a-b.md", "Attended", day(3));
  const auto mentioned = rows.meeting("/m/mentioned.md", "Mentioned", day(9));
  rows.attend(zod, spoke, "speaker");
  rows.attend(zod, attended);
  rows.attend(zod, mentioned, "mentioned");
  rows.attend(kim, mentioned);
  rows.decision(attended, "Ship it", "Zod");
  rows.decision(spoke, "Hire two", std::nullopt);
  rows.decision(mentioned, "Not Zod's", std::nullopt);
  for (const auto m : {spoke, attended}) rows.topic(m, "budget");
  rows.topic(mentioned, "secret");
  rows.commitment({mentioned, zod, "From a mention", "open", "2025-06-01", "intent"});
  rows.commitment({spoke, zod, "Send notes", "stale"});
  rows.commitment({spoke, zod, "Finished", "done"});
  rows.commitment({spoke, kim, "Kim's"});

  const auto profile = profile_of(rows, "z");
  EXPECT_EQ(profile.name, "Zod Ruiz");
  // The same date: by path component by component, so "a/b.md" before "a-b.md".
  ASSERT_EQ(profile.recent_meetings.size(), 2u);
  EXPECT_EQ(profile.recent_meetings[0], (graph::PolicyMeetingReference{"/m/a/b.md", "Spoke", day(3), "memo"}));
  EXPECT_EQ(profile.recent_meetings[1].path, "/m/a-b.md");
  ASSERT_EQ(profile.recent_decisions.size(), 2u);
  EXPECT_EQ(profile.recent_decisions[0].what, "Hire two");
  EXPECT_EQ(profile.recent_decisions[1].what, "Ship it");
  EXPECT_EQ(profile.recent_decisions[1].authority, "Zod");
  EXPECT_EQ(profile.recent_decisions[1].path, "/m/a-b.md");
  EXPECT_EQ(profile.top_topics, (std::vector<graph::PolicyTopicSummary>{{"budget", 2}}));
  ASSERT_EQ(profile.open_intents.size(), 2u);
  const auto& mention = profile.open_intents[0];
  EXPECT_EQ(mention.what, "From a mention");
  EXPECT_EQ(mention.kind, note::markdown::IntentKind::Commitment);  // stored as "intent"
  EXPECT_EQ(mention.who, "Zod Ruiz");
  EXPECT_EQ(mention.by_date, "2025-06-01");
  EXPECT_EQ(mention.title, "Mentioned");
  EXPECT_FALSE(mention.who_original);
  EXPECT_EQ(profile.open_intents[1].kind, note::markdown::IntentKind::ActionItem);
  EXPECT_EQ(profile.open_intents[1].status, "stale");
  EXPECT_FALSE(profile.open_intents[1].by_date);
}

TEST(PersonProfile, ListsAreCutAfterTheirOrder) {
  ProjectionRows rows;
  const auto zod = rows.person("zod", "Zod");
  for (int d = 1; d <= 12; ++d) {
    const auto m = rows.meeting("/m/" + std::to_string(d) + ".md", "M", day(d));
    rows.attend(zod, m);
    rows.commitment({m, zod, "Task " + std::to_string(d)});
    rows.decision(m, "Decision " + std::to_string(d), std::nullopt);
  }
  const auto last = rows.meeting("/m/last.md", "Last", day(20));
  rows.attend(zod, last);
  rows.commitment({last, zod, "b second"});
  rows.commitment({last, zod, "a first"});
  // budget and hiring in three meetings each, roadmap in one.
  for (int d = 1; d <= 3; ++d) {
    rows.topic(d, "hiring");
    rows.topic(d + 3, "budget");
  }
  rows.topic(7, "roadmap");
  for (int d = 8; d <= 12; ++d) rows.topic(d, "t" + std::to_string(d));

  const auto profile = profile_of(rows, "zod");
  ASSERT_EQ(profile.recent_meetings.size(), 5u);
  EXPECT_EQ(profile.recent_meetings[0].path, "/m/last.md");
  EXPECT_EQ(profile.recent_meetings[4].path, "/m/9.md");
  std::vector<std::string> intents;
  for (const auto& i : profile.open_intents) intents.push_back(i.what);
  EXPECT_EQ(intents, (std::vector<std::string>{"a first", "b second", "Task 12", "Task 11", "Task 10", "Task 9",
                                               "Task 8", "Task 7", "Task 6", "Task 5"}));
  ASSERT_EQ(profile.recent_decisions.size(), 5u);
  EXPECT_EQ(profile.recent_decisions[0].what, "Decision 12");
  EXPECT_EQ(profile.top_topics, (std::vector<graph::PolicyTopicSummary>{
                                    {"budget", 3}, {"hiring", 3}, {"roadmap", 1}, {"t10", 1}, {"t11", 1}}));
}

TEST(PersonProfile, RowBudgets) {
  struct Case {
    std::string fill;  // rows past a budget for person 1
    std::string failure;
  };
  const std::string series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) ";
  const std::vector<Case> cases = {
      {series + "INSERT INTO people_meetings (person_id, meeting_id) SELECT 1, i FROM n",
       "IO error: graph profile meeting result budget exceeded"},
      {series + "INSERT INTO commitments (meeting_id, person_id, text, created_at, commitment_type) "
                "SELECT 1, 1, 'c' || i, 'd', 'intent' FROM n",
       "IO error: graph profile commitment result budget exceeded"},
      {"INSERT INTO people_meetings (person_id, meeting_id) VALUES (1, 1);" + series +
           "INSERT INTO decisions (meeting_id, text) SELECT 1, 'd' || i FROM n",
       "IO error: graph profile decision result budget exceeded"},
  };
  for (const Case& c : cases) {
    ProjectionRows rows;
    rows.person("zod", "Zod");
    rows.sql(series +
             "INSERT INTO meetings (path, title, date, content_type) SELECT 'm' || i, 't', 'd', 'meeting' FROM n");
    rows.sql(c.fill);
    EXPECT_EQ(failure(person_profile(rows.db(), "zod", in_two_minutes())), c.failure);
  }
}

}  // namespace person_profile_test
}  // namespace orvane::graph_projection
