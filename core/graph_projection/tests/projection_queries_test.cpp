#include "orvane/graph_projection/projection_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "projection_rows.hpp"

namespace orvane::graph_projection {
namespace projection_queries_test {

using namespace std::chrono_literals;
using projection_rows::date_at;
using projection_rows::failure;
using projection_rows::in_two_minutes;
using projection_rows::passed;
using projection_rows::ProjectionRows;

const auto now = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2025) / 6 / 1)) + 9h;

std::vector<graph::PersonSummary> people_of(ProjectionRows& rows, RelationshipMode mode, std::uint64_t limit = 25) {
  auto people = relationship_map(rows.db(), in_two_minutes(), mode, limit, now);
  EXPECT_TRUE(people) << people.error().text();
  return people ? *people : std::vector<graph::PersonSummary>{};
}

std::vector<std::string> slugs(const std::vector<graph::PersonSummary>& people) {
  std::vector<std::string> out;
  for (const auto& p : people) out.push_back(p.slug);
  return out;
}

std::vector<std::string> texts(const std::vector<graph::Commitment>& commitments) {
  std::vector<std::string> out;
  for (const auto& c : commitments) out.push_back(c.text);
  return out;
}

// A person with `count` meetings, seen `ago` before now, attending one meeting per topic.
std::int64_t person_with_topics(ProjectionRows& rows, const std::string& slug, std::int64_t count,
                                std::chrono::hours ago, const std::vector<std::string>& topics) {
  const auto id = rows.person(slug, slug, count, date_at(now - ago));
  for (const std::string& topic : topics) {
    const auto m = rows.meeting("/m/" + slug + "-" + topic + ".md", topic, date_at(now - ago));
    rows.attend(id, m);
    rows.topic(m, topic);
  }
  return id;
}

TEST(RelationshipMap, ScoreDaysAndLosingTouch) {
  ProjectionRows rows;
  person_with_topics(rows, "zod", 5, 24h * 60, {"budget", "hiring"});
  person_with_topics(rows, "kim", 2, 24h * 60, {"budget", "hiring"});
  person_with_topics(rows, "ann", 3, 60h, {"roadmap"});
  rows.person("lee", "Lee", 3, "2025-03-04");  // a date without a time of day does not read
  const auto map = people_of(rows, RelationshipMode::RelationshipMap);
  ASSERT_EQ(slugs(map), (std::vector<std::string>{"zod", "ann", "kim", "lee"}));
  EXPECT_DOUBLE_EQ(map[0].days_since, 60.0);
  EXPECT_NEAR(map[0].score, 5.0 * (1.0 / 3.0) * (2.0 / 3.0), 1e-12);
  EXPECT_NEAR(map[0].score, 1.111, 1e-3);
  EXPECT_TRUE(map[0].losing_touch);
  EXPECT_FALSE(map[2].losing_touch);  // two meetings only
  EXPECT_DOUBLE_EQ(map[1].days_since, 2.5);
  EXPECT_FALSE(map[1].losing_touch);
  EXPECT_DOUBLE_EQ(map[3].days_since, 999.0);
  EXPECT_TRUE(map[3].losing_touch);
  EXPECT_EQ(map[3].score, 0.0);  // no topics
  EXPECT_EQ(slugs(people_of(rows, RelationshipMode::LosingTouch)), (std::vector<std::string>{"zod", "lee"}));
}

TEST(RelationshipMap, DaysSinceDatesFarFromNow) {
  ProjectionRows rows;
  rows.person("old", "Old", 1, "1700-01-01T00:00:00+00:00");
  rows.person("future", "Future", 1, "9999-12-31T00:00:00-12:00");
  const auto map = people_of(rows, RelationshipMode::RelationshipMap);
  ASSERT_EQ(map.size(), 2u);
  using std::chrono::sys_days, std::chrono::year;
  const auto days = sys_days(year(2025) / 6 / 1) - sys_days(year(1700) / 1 / 1);
  EXPECT_EQ(map[1].slug, "old");
  EXPECT_DOUBLE_EQ(map[1].days_since, static_cast<double>(days.count()) + 9.0 / 24.0);
  EXPECT_DOUBLE_EQ(map[0].days_since, 0.0);
}

TEST(RelationshipMap, TiesTopicsCountsAndTheRankedLimit) {
  ProjectionRows rows;
  const auto bea = person_with_topics(rows, "bea", 4, 24h, {"zeta", "alpha", "beta"});
  person_with_topics(rows, "abe", 4, 24h, {"zeta", "alpha", "beta"});
  // Bea's zeta and alpha twice (once as a speaker), beta once: the score is the same.
  for (const std::string topic : {"zeta", "alpha"}) {
    const auto m = rows.meeting("/m/bea-again-" + topic + ".md", topic, date_at(now - 24h));
    rows.attend(bea, m, topic == "alpha" ? "speaker" : "attendee");
    rows.topic(m, topic);
  }
  const auto mentioned = rows.meeting("/m/bea-mentioned.md", "m", date_at(now - 24h));
  rows.attend(bea, mentioned, "mentioned");
  for (const std::string topic : {"aardvark", "aardvark2", "aardvark3"}) rows.topic(mentioned, topic);
  rows.commitment({mentioned, bea, "Send the plan"});
  rows.commitment({mentioned, bea, "Stale one", "stale"});
  rows.commitment({mentioned, bea, "Done one", "done"});

  const auto map = people_of(rows, RelationshipMode::RelationshipMap);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].slug, "abe");  // equal scores and meeting counts: slug order
  EXPECT_EQ(map[1].top_topics, (std::vector<std::string>{"alpha", "zeta", "beta"}));
  EXPECT_EQ(map[1].open_commitments, 2);
  EXPECT_EQ(slugs(people_of(rows, RelationshipMode::RelationshipMap, 1)), std::vector<std::string>{"abe"});
}

TEST(RelationshipMap, ARankedLimitEqualsTheFirstOfAllSorted) {
  ProjectionRows rows;
  for (int i = 0; i < 40; ++i)
    person_with_topics(rows, "p" + std::to_string(100 + (i * 17) % 40), 1 + (i * 7) % 9, 24h * ((i * 5) % 30),
                       {"a", "b", "c"});
  // Both modes, the losing-touch one over the people met at least 3 times and unseen
  // for over 21 days.
  for (const auto mode : {RelationshipMode::RelationshipMap, RelationshipMode::LosingTouch}) {
    const auto all = people_of(rows, mode, 10'000);
    ASSERT_EQ(all.size(), mode == RelationshipMode::RelationshipMap ? 40u : 6u);
    for (const std::uint64_t limit : {1u, 2u, 5u, 6u, 7u, 39u, 40u, 41u}) {
      const auto some = people_of(rows, mode, limit);
      EXPECT_EQ(some, std::vector<graph::PersonSummary>(all.begin(), all.begin() + std::min<std::uint64_t>(limit, all.size())));
    }
  }
}

TEST(RelationshipMap, LimitsBudgetsAndDeadline) {
  ProjectionRows rows;
  person_with_topics(rows, "zod", 5, 24h, {"budget"});
  EXPECT_TRUE(people_of(rows, RelationshipMode::RelationshipMap, 0).empty());
  EXPECT_TRUE(people_of(rows, RelationshipMode::LosingTouch, 0).empty());
  EXPECT_EQ(failure(relationship_map(rows.db(), in_two_minutes(), RelationshipMode::RelationshipMap, 10'001, now)),
            "IO error: graph relationship result limit exceeded");
  EXPECT_EQ(failure(relationship_map(rows.db(), passed(), RelationshipMode::RelationshipMap, 5, now)),
            "IO error: graph corpus resource budget or deadline exceeded");
  EXPECT_EQ(failure(people_projection(rows.db(), in_two_minutes(), 10'001, true, std::nullopt, now)),
            "IO error: graph people projection limit exceeded");

  // The scans stop at the projection's item bound, which no test reaches: a library past
  // the old 10,000-person and 100,000-row bounds answers.
  ProjectionRows many;
  many.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
           "INSERT INTO people (slug, name, first_seen, last_seen, meeting_count) "
           "SELECT 'p' || i, 'P', 'x', '" + date_at(now - 24h) + "', 3 FROM n");
  EXPECT_TRUE(people_of(many, RelationshipMode::LosingTouch).empty());
  EXPECT_EQ(people_of(many, RelationshipMode::RelationshipMap, 10'000).size(), 10'000u);

  // One much-met person: 100,001 meetings of one topic and one of another, counted right.
  ProjectionRows topics;
  const auto id = topics.person("zod", "Zod", 1, date_at(now));
  topics.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100002) "
             "INSERT INTO meetings (path, title, date, content_type) SELECT 'm' || i, 't', 'd', 'meeting' FROM n");
  topics.sql("INSERT INTO topics (name) VALUES ('budget'), ('apple')");
  topics.sql("INSERT INTO meeting_topics SELECT id, CASE WHEN id = 1 THEN 2 ELSE 1 END FROM meetings");
  topics.sql("INSERT INTO people_meetings (person_id, meeting_id) SELECT " + std::to_string(id) + ", id FROM meetings");
  const auto much_met = people_of(topics, RelationshipMode::RelationshipMap);
  ASSERT_EQ(much_met.size(), 1u);
  EXPECT_EQ(much_met[0].top_topics, (std::vector<std::string>{"budget", "apple"}));
}

TEST(PeopleProjection, CommitmentsOnlyOfThePeopleReturnedInCommitmentOrder) {
  ProjectionRows rows;
  const auto zod = person_with_topics(rows, "zod", 9, 24h, {"a", "b", "c"});
  const auto kim = person_with_topics(rows, "kim", 1, 24h * 90, {"a"});
  const auto old_meeting = rows.meeting("/m/old.md", "Old", "2025-01-01T09:00:00+00:00");
  const auto new_meeting = rows.meeting("/m/new.md", "New", "2025-05-30T09:00:00+00:00");
  rows.commitment({old_meeting, zod, "Old task"});
  rows.commitment({new_meeting, zod, "B task"});
  rows.commitment({new_meeting, zod, "A task", "stale", "2025-05-01"});
  rows.commitment({new_meeting, zod, "Closed", "done"});
  rows.commitment({new_meeting, kim, "Kim's newest"});  // kim is not among one person
  rows.commitment({new_meeting, std::nullopt, "Nobody's"});

  auto one = people_projection(rows.db(), in_two_minutes(), 1, true, std::nullopt, now);
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(slugs(one->people), std::vector<std::string>{"zod"});
  EXPECT_EQ(texts(one->commitments), std::vector<std::string>{"A task"});

  graph::GraphStats stats;
  stats.people_count = 2;
  auto three = people_projection(rows.db(), in_two_minutes(), 3, true, stats, now);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->stats, stats);
  EXPECT_EQ(texts(three->commitments), (std::vector<std::string>{"A task", "B task", "Kim's newest"}));
  EXPECT_EQ(three->commitments[0].due_date, "2025-05-01");
  EXPECT_EQ(three->commitments[0].person_name, "zod");
  EXPECT_EQ(three->commitments[0].created_at, "2025-05-30T09:00:00+00:00");

  auto without = people_projection(rows.db(), in_two_minutes(), 3, false, std::nullopt, now);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->commitments.empty());
  EXPECT_FALSE(without->stats);
  auto none = people_projection(rows.db(), in_two_minutes(), 0, true, std::nullopt, now);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->people.empty());
  EXPECT_TRUE(none->commitments.empty());
}

TEST(CommitmentsAnswer, AllOnePersonsNobodysAndAnAmbiguousSelector) {
  ProjectionRows rows;
  const auto zod = rows.person("zod", "Zod Ruiz", 1, "x", R"(["Z"])");
  const auto zed = rows.person("zed", "Zed", 1, "x", R"(["Z"])");
  const auto m1 = rows.meeting("/m/1.md", "One", "2025-05-01T09:00:00+00:00");
  const auto m2 = rows.meeting("/m/2.md", "Two", "2025-05-02T09:00:00+00:00");
  rows.commitment({m1, zod, "Zod early"});
  rows.commitment({m2, zod, "Same", "open", std::nullopt, "intent"});
  rows.commitment({m2, zod, "Same", "stale", std::nullopt, "action_item"});
  rows.commitment({m2, std::nullopt, "Same"});
  rows.commitment({m2, zed, "Zed's"});
  rows.commitment({m2, zed, "Zed closed", "done"});

  auto all = commitments_answer(rows.db(), in_two_minutes(), std::nullopt, 100);
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(texts(*all), (std::vector<std::string>{"Same", "Same", "Same", "Zed's", "Zod early"}));
  EXPECT_EQ((*all)[0].person_name, std::nullopt);  // nobody's sorts first
  EXPECT_EQ((*all)[1].commitment_type, "action_item");
  EXPECT_EQ((*all)[2].commitment_type, "intent");
  auto two = commitments_answer(rows.db(), in_two_minutes(), std::nullopt, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // The statement's order is commitment_order.
  EXPECT_TRUE(std::ranges::is_sorted(*all, [](const graph::Commitment& a, const graph::Commitment& b) {
    return commitment_order(a, b) < 0;
  }));

  auto zods = commitments_answer(rows.db(), in_two_minutes(), "zod ruiz", 100);
  ASSERT_TRUE(zods);
  EXPECT_EQ(texts(*zods), (std::vector<std::string>{"Same", "Same", "Zod early"}));
  for (const std::string selector : {"nobody", "", "   "}) {
    auto none = commitments_answer(rows.db(), in_two_minutes(), selector, 100);
    ASSERT_TRUE(none) << selector;
    EXPECT_TRUE(none->empty()) << selector;
  }
  EXPECT_EQ(failure(commitments_answer(rows.db(), in_two_minutes(), "z", 100)),
            "IO error: graph person selector is ambiguous");
  EXPECT_EQ(failure(commitments_answer(rows.db(), passed(), std::nullopt, 100)),
            "IO error: graph corpus resource budget or deadline exceeded");
}

TEST(CommitmentsAnswer, ResultAndScanBudgets) {
  ProjectionRows rows;
  const auto zod = rows.person("zod", "Zod", 1, date_at(now));
  const auto m = rows.meeting("/m/1.md", "One", "2025-05-01T09:00:00+00:00");
  rows.attend(zod, m);
  rows.topic(m, "a");
  rows.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
           "INSERT INTO commitments (meeting_id, person_id, text, created_at, commitment_type) "
           "SELECT 1, 1, 'c' || i, 'd', 'intent' FROM n");
  auto full = commitments_answer(rows.db(), in_two_minutes(), std::nullopt, 10'000);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 10'000u);
  rows.commitment({m, zod, "one more"});
  EXPECT_EQ(failure(commitments_answer(rows.db(), in_two_minutes(), std::nullopt, 20'000)),
            "IO error: graph commitment result budget exceeded");
  // Past the old 10,000-row scan bound the people projection still answers.
  auto projection = people_projection(rows.db(), in_two_minutes(), 5, true, std::nullopt, now);
  ASSERT_TRUE(projection) << projection.error().text();
  EXPECT_EQ(texts(projection->commitments), (std::vector<std::string>{"c1", "c10", "c100", "c1000", "c10000"}));
}

// Reading each returned person's commitments answers what scanning every open commitment
// and keeping those of the returned people would.
TEST(PeopleProjection, CommitmentsEqualTheScanOfAllFilteredToThePeople) {
  ProjectionRows rows;
  std::vector<std::int64_t> people;
  for (int p = 0; p < 6; ++p)
    people.push_back(person_with_topics(rows, "p" + std::to_string(p), 10 - p, 24h, {"a", "b", "c"}));
  std::vector<std::int64_t> meetings;
  for (int m = 0; m < 5; ++m)
    meetings.push_back(rows.meeting("/c/" + std::to_string(m) + ".md", "M", date_at(now - 24h * ((m * 3) % 5))));
  const char* statuses[] = {"open", "stale", "done", "open"};
  for (int i = 0; i < 120; ++i)
    rows.commitment({meetings[(i * 7) % 5], people[(i * 5) % 6], "t" + std::to_string((i * 11) % 13),
                     statuses[i % 4]});
  rows.commitment({meetings[0], std::nullopt, "a nobody's"});

  auto all = commitments_answer(rows.db(), in_two_minutes(), std::nullopt, 10'000);
  ASSERT_TRUE(all);
  for (const std::uint64_t limit : {1u, 3u, 4u, 10u, 100u}) {
    auto projection = people_projection(rows.db(), in_two_minutes(), limit, true, std::nullopt, now);
    ASSERT_TRUE(projection) << projection.error().text();
    std::vector<std::string> names;
    for (const auto& p : projection->people) names.push_back(p.name);
    std::vector<graph::Commitment> expected;
    for (const graph::Commitment& c : *all)
      if (expected.size() < limit && c.person_name && std::ranges::find(names, *c.person_name) != names.end())
        expected.push_back(c);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(projection->commitments.size(), expected.size()) << limit;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(commitment_order(projection->commitments[i], expected[i]), std::weak_ordering::equivalent)
          << limit << " " << i;
      EXPECT_EQ(projection->commitments[i].person_name, expected[i].person_name);
    }
  }
}

TEST(BoostPhrases, CandidatesAndTitlePieces) {
  struct Case {
    std::string text;
    std::optional<std::string> slug;
    std::optional<std::string> phrase;
  };
  const std::vector<Case> cases = {
      {"  Zod Ruiz ", "zod-ruiz", "Zod Ruiz"},
      {"\"'Q3 plan'\"", std::nullopt, "Q3 plan"},
      {"SOC2", std::nullopt, "SOC2"},
      {"zod ruiz", "zod-ruiz", std::nullopt},  // no capital, no digit
      {"Speaker 2", "kim", std::nullopt},
      {"UNKNOWN SPEAKER", std::nullopt, std::nullopt},
      {"Kim Lee", "speaker-3", std::nullopt},
      {"Kim Lee", "unknown-speaker", std::nullopt},
      {"Kim Lee", "unknown-", std::nullopt},
      {"Kim Lee", "speaker", "Kim Lee"},  // shorter than the prefixes
      {"Q3", std::nullopt, std::nullopt},
      {"\"Q\"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(boost_phrase_candidate(c.text, c.slug), c.phrase) << c.text;
  EXPECT_EQ(title_phrase_candidates("Budget & Hiring, Q3 \u2014 Planning"),
            (std::vector<std::string>{"Budget ", " Hiring", " Q3 ", " Planning"}));
  EXPECT_EQ(title_phrase_candidates("A | B"), (std::vector<std::string>{"A ", " B"}));
  EXPECT_EQ(title_phrase_candidates(""), std::vector<std::string>{""});
}

TEST(BoostPhrases, PeopleFirstThenTitlePiecesOnceEach) {
  ProjectionRows rows;
  rows.person("zod-ruiz", "Zod Ruiz", 9, "2025-05-01T09:00:00+00:00");
  rows.person("zod-ruiz-2", "ZOD RUIZ", 8, "2025-05-01T09:00:00+00:00");
  rows.person("speaker-2", "Speaker 2", 7, "2025-05-01T09:00:00+00:00");
  rows.person("kim", "kim", 6, "2025-05-01T09:00:00+00:00");
  rows.person("ann", "Ann Oduya", 1, "2025-05-01T09:00:00+00:00");
  rows.meeting("/m/old.md", "Old Review", "2025-01-01T09:00:00+00:00");
  rows.meeting("/m/new.md", "Budget & Hiring, Q3 \u2014 Planning", "2025-05-01T09:00:00+00:00");
  auto phrases = boost_phrases_answer(rows.db(), in_two_minutes(), 100);
  ASSERT_TRUE(phrases) << phrases.error().text();
  EXPECT_EQ(*phrases,
            (std::vector<std::string>{"Zod Ruiz", "Ann Oduya", "Budget", "Hiring", "Planning", "Old Review"}));
  auto two = boost_phrases_answer(rows.db(), in_two_minutes(), 4);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<std::string>{"Zod Ruiz", "Ann Oduya", "Budget", "Hiring"}));
  EXPECT_TRUE(boost_phrases_answer(rows.db(), in_two_minutes(), 0)->empty());

  // With enough people the meetings are never read: without the table the statement
  // would fail.
  rows.sql("DROP TABLE meetings");
  auto people_only = boost_phrases_answer(rows.db(), in_two_minutes(), 2);
  ASSERT_TRUE(people_only) << people_only.error().text();
  EXPECT_EQ(*people_only, (std::vector<std::string>{"Zod Ruiz", "Ann Oduya"}));
  EXPECT_EQ(failure(boost_phrases_answer(rows.db(), passed(), 2)),
            "IO error: graph corpus resource budget or deadline exceeded");
}

// Past 10,000 people and meetings the candidates are still the most met, then the most
// recent, equal ones in the order they were stored.
TEST(BoostPhrases, LargeLibrariesTakeTheFirstCandidatesInOrder) {
  ProjectionRows rows;
  rows.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
           "INSERT INTO people (slug, name, first_seen, last_seen, meeting_count) "
           "SELECT 'p' || i, 'Person ' || i, 'x', 'x', i / 2 FROM n");
  rows.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
           "INSERT INTO meetings (path, title, date, content_type) "
           "SELECT 'm' || i, 'Meeting ' || i, printf('%06d', i / 2), 'meeting' FROM n");
  auto phrases = boost_phrases_answer(rows.db(), in_two_minutes(), 204);
  ASSERT_TRUE(phrases) << phrases.error().text();
  ASSERT_EQ(phrases->size(), 204u);
  EXPECT_EQ(std::vector<std::string>(phrases->begin(), phrases->begin() + 5),
            (std::vector<std::string>{"Person 10000", "Person 10001", "Person 9998", "Person 9999", "Person 9996"}));
  EXPECT_EQ(std::vector<std::string>(phrases->begin() + 200, phrases->end()),
            (std::vector<std::string>{"Meeting 10000", "Meeting 10001", "Meeting 9998", "Meeting 9999"}));
}

TEST(CommitmentOrder, DateThenTextThenPersonThenType) {
  graph::Commitment a;
  a.meeting_date = "2025-05-02";
  a.text = "x";
  graph::Commitment later_date = a, earlier = a;
  earlier.meeting_date = "2025-05-01";
  EXPECT_TRUE(std::is_lt(commitment_order(later_date, earlier)));
  graph::Commitment named = a;
  named.person_name = "Ann";
  EXPECT_TRUE(std::is_lt(commitment_order(a, named)));  // none before a name
  graph::Commitment typed = a;
  typed.commitment_type = "intent";
  a.commitment_type = "action_item";
  EXPECT_TRUE(std::is_lt(commitment_order(a, typed)));
  EXPECT_TRUE(std::is_eq(commitment_order(a, a)));
}

}  // namespace projection_queries_test
}  // namespace orvane::graph_projection
