#include "orvane/graph_projection/bounded_projection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bounded_projection_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using Request = PolicyProjectionRequest;

// One captured note; the path is its source identifier.
CapturedSource note(int index, const std::string& title, const std::string& date, const std::string& attendees) {
  CapturedSource source;
  source.path = std::string(source_identifier_prefix) + "t/" + std::to_string(index) + ".md";
  source.content = "---\ntitle: " + title + "\ntype: meeting\ndate: " + date + "\nduration: 45m\nattendees: [" +
                   attendees + "]\n---\n\nNotes.\n";
  return source;
}

std::vector<CapturedSource> small_corpus() {
  return {note(0, "Budget Review", "2026-03-02T10:00:00+01:00", "Ann Lee, Bo Chen"),
          note(1, "Hiring Sync", "2026-03-09T10:00:00+01:00", "Ann Lee")};
}

// The profile of a selector that names nobody: the name alone.
graph::PolicyPersonProfile named_nobody(std::string name) {
  graph::PolicyPersonProfile profile;
  profile.name = std::move(name);
  return profile;
}

std::expected<graph::PolicyProjectionResponse, GraphError> run(Request request,
                                                        std::vector<CapturedSource> sources = small_corpus()) {
  return run_bounded_projection(std::move(sources), {}, std::string(64, '0'), std::move(request));
}

TEST(BoundedProjection, AnEmptyCorpusRebuildsToNothing) {
  auto stats = run({Request::RebuildStats{}}, {});
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->operation, graph::ProjectionOperation::RebuildStats);
  const auto& s = std::get<graph::GraphStats>(stats->value);
  EXPECT_EQ(s.people_count, 0u);
  EXPECT_EQ(s.meeting_count, 0u);
  EXPECT_EQ(s.commitment_count, 0u);
  EXPECT_EQ(s.topic_count, 0u);
  EXPECT_TRUE(s.alias_suggestions.empty());
  EXPECT_TRUE(s.alias_clusters.empty());
}

TEST(BoundedProjection, RebuildStatsCountTheCorpus) {
  BoundedProjectionUsage usage;
  auto stats = run_bounded_projection(small_corpus(), {}, std::string(64, '0'), {Request::RebuildStats{}}, &usage);
  ASSERT_TRUE(stats) << stats.error().text();
  const auto& s = std::get<graph::GraphStats>(stats->value);
  EXPECT_EQ(s.meeting_count, 2u);
  EXPECT_EQ(s.people_count, 2u);
  // The run charged its own fresh budget.
  EXPECT_GT(usage.budget.items, 0u);
  EXPECT_GT(usage.budget.entity_string_bytes, 0u);
  EXPECT_GT(usage.main_pages, 0);
}

TEST(BoundedProjection, ARequestOverItsLimitsIsRefusedBeforeTheRebuild) {
  // A note whose front matter cannot be projected would not stop these: nothing is read.
  auto people = run({Request::People{10'001, false, false}});
  ASSERT_FALSE(people);
  EXPECT_EQ(people.error().text(), "IO error: graph projection result limit exceeded");
  auto profile = run({Request::PersonProfile{std::string(4097, 'a')}});
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().text(), "IO error: graph entity field budget exceeded");
}

TEST(BoundedProjection, EachOperationAnswersWithItsOwnVariant) {
  using Value = graph::PolicyProjectionResponse::Value;
  // With the answer each gives on an empty corpus.
  struct Case {
    Request request;
    Value empty;
  } cases[] = {
      {{Request::People{25, true, false}}, graph::PolicyPeopleProjection{}},
      {{Request::RelationshipMap{25}}, std::vector<graph::PersonSummary>{}},
      {{Request::RelationshipContext{25}}, graph::RelationshipContext{}},
      {{Request::PersonProfile{"Ann Lee"}}, named_nobody("Ann Lee")},
      {{Request::Commitments{std::nullopt, 25}}, std::vector<graph::Commitment>{}},
      {{Request::LosingTouch{25}}, std::vector<graph::PersonSummary>{}},
      {{Request::ParakeetBoostPhrases{25}}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.write_json());
    auto empty = run(c.request, {});
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(empty->operation, c.request.operation());
    EXPECT_EQ(empty->value, c.empty);
    auto answer = run(c.request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->operation, c.request.operation());
    EXPECT_EQ(answer->value.index(), c.empty.index());
  }
  // The small corpus's people reach the answers.
  auto people = run({Request::RelationshipMap{25}});
  ASSERT_TRUE(people);
  const auto& summaries = std::get<std::vector<graph::PersonSummary>>(people->value);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].name, "Ann Lee");
  EXPECT_EQ(summaries[0].meeting_count, 2);
  auto profile = run({Request::PersonProfile{"ann-lee"}});
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(std::get<graph::PolicyPersonProfile>(profile->value).recent_meetings.size(), 2u);
}

TEST(BoundedProjection, StatisticsComeOnlyWhenAskedFor) {
  // Two spellings of one person in their meetings make an alias suggestion.
  std::vector<CapturedSource> corpus{note(0, "Planning", "2026-03-02T10:00:00+01:00", "Zod, Zod Ruiz"),
                                     note(1, "Review", "2026-03-03T10:00:00+01:00", "Zod, Zod Ruiz")};
  auto stats = run({Request::RebuildStats{}}, corpus);
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_FALSE(std::get<graph::GraphStats>(stats->value).alias_suggestions.empty());

  auto with = run({Request::People{25, false, true}}, corpus);
  ASSERT_TRUE(with) << with.error().text();
  const auto& asked = std::get<graph::PolicyPeopleProjection>(with->value);
  ASSERT_TRUE(asked.stats);
  EXPECT_EQ(asked.stats->people_count, 2u);
  EXPECT_FALSE(asked.stats->alias_suggestions.empty());
  EXPECT_TRUE(asked.commitments.empty());

  auto without = run({Request::People{25, true, false}}, corpus);
  ASSERT_TRUE(without) << without.error().text();
  EXPECT_FALSE(std::get<graph::PolicyPeopleProjection>(without->value).stats);
}

TEST(BoundedProjection, ASelectorNamingNobodyAnswersEmpty) {
  auto blank = run({Request::PersonProfile{" \t "}});
  ASSERT_TRUE(blank) << blank.error().text();
  EXPECT_EQ(std::get<graph::PolicyPersonProfile>(blank->value), graph::PolicyPersonProfile{});
  auto nobody = run({Request::Commitments{"Nobody Here", 10}});
  ASSERT_TRUE(nobody) << nobody.error().text();
  EXPECT_TRUE(std::get<std::vector<graph::Commitment>>(nobody->value).empty());
}

}  // namespace bounded_projection_test
