// The answers over a projection the rebuild made from a small corpus: what a caller of
// the in-process run sees, people, commitments, a profile and boost phrases included.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orvane/graph_projection/bounded_projection.hpp"
#include "orvane/graph_projection/inputs.hpp"
#include "orvane/graph_projection/person_profile.hpp"
#include "orvane/graph_projection/projection_database.hpp"
#include "orvane/graph_projection/projection_queries.hpp"
#include "orvane/graph_projection/rebuild.hpp"

namespace orvane::graph_projection {
namespace projection_corpus_test {

using namespace std::chrono_literals;
using storage::sqlite::Connection;

const auto now = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2025) / 6 / 1)) + 9h;

std::string note(const std::string& frontmatter, const std::string& body = "") {
  return "---\ntype: meeting\n" + frontmatter + "---\n" + body;
}

const std::vector<std::string> corpus = {
    note("title: \"Budget & Hiring, Q3 \u2014 Planning\"\ndate: 2025-05-20T09:00:00+02:00\n"
         "attendees: [Zod Ruiz, Ana Oduya]\n"
         "entities:\n  people:\n    - slug: zod-ruiz\n      label: Zod Ruiz\n      aliases: [Z]\n"
         "decisions:\n  - text: Hire two\n"
         "action_items:\n"
         "  - {assignee: Zod Ruiz, task: Send deck, due: '2020-01-01', status: open}\n"
         "  - {assignee: Ana Oduya, task: Book room, due: '2999-01-01', status: open}\n"
         "  - {assignee: Zod Ruiz, task: Capital, status: Open}\n"),
    // Later by the clock than the first, earlier by its text.
    note("title: Budget followup\ndate: 2025-05-20T06:00:00-05:00\nattendees: [Zod Ruiz]\n",
         "[Zod Ruiz 0:00:05] Numbers are in.\n"),
    note("title: Retro\ndate: 2025-05-30T09:00:00+00:00\nattendees: [Ana Oduya]\npeople: [Zod Ruiz]\n"
         "intents:\n  - {kind: commitment, what: Call vendor, who: Zod Ruiz, status: open}\n"),
};

struct Projection {
  std::optional<Connection> db;
  std::string error;
};

std::vector<CapturedSource> captured() {
  std::vector<CapturedSource> sources;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    CapturedSource s;
    s.path = "/__orvane_graph_source/0123/" + std::to_string(10000000 + i) + ".md";
    s.content = corpus[i];
    s.content_sha256 = *storage::policy_fs::sha256_of(s.content);
    sources.push_back(std::move(s));
  }
  return sources;
}

Projection project() {
  const auto sources = captured();
  auto db = open_projection_database();
  if (!db) return {std::nullopt, db.error().text()};
  ProjectionBudget budget;
  auto rebuilt = rebuild(std::move(*db), {{}, "revision"}, note::markdown::ActiveCorpusBudget::standard(), budget,
                         sources, false);
  if (!rebuilt) return {std::nullopt, rebuilt.error().text()};
  return {std::move(rebuilt->db), ""};
}

ProjectionDeadline deadline() { return ProjectionDeadline::after(2min); }

TEST(ProjectionCorpus, PeopleAndTheirCommitments) {
  Projection p = project();
  ASSERT_TRUE(p.db) << p.error;
  auto people = people_projection(*p.db, deadline(), 10, true, std::nullopt, now);
  ASSERT_TRUE(people) << people.error().text();
  ASSERT_EQ(people->people.size(), 2u);
  // Ana was seen two days ago, Zod twelve: with the same meetings and enough topics,
  // Ana ranks first.
  EXPECT_EQ(people->people[0].slug, "ana-oduya");
  EXPECT_DOUBLE_EQ(people->people[0].days_since, 2.0);
  const graph::PersonSummary& zod = people->people[1];
  EXPECT_EQ(zod.slug, "zod-ruiz");
  EXPECT_EQ(zod.meeting_count, 2);  // the mention in the retro is no meeting
  // The follow-up is the later meeting by the clock (11:00 UTC), whatever its text says.
  EXPECT_EQ(zod.last_seen, "2025-05-20T06:00:00-05:00");
  EXPECT_DOUBLE_EQ(zod.days_since, (12 * 24 - 2) / 24.0);
  EXPECT_EQ(zod.open_commitments, 2);  // the stale deck and the vendor call; "Open" is no status

  std::vector<std::string> texts;
  for (const auto& c : people->commitments) texts.push_back(c.text + "|" + c.status);
  EXPECT_EQ(texts, (std::vector<std::string>{"Call vendor|open", "Book room|open", "Send deck|stale"}));

  auto zods = commitments_answer(*p.db, deadline(), "Z", 10);
  ASSERT_TRUE(zods) << zods.error().text();
  ASSERT_EQ(zods->size(), 2u);
  EXPECT_EQ((*zods)[0].commitment_type, "intent");
  EXPECT_EQ((*zods)[1].due_date, "2020-01-01");
}

TEST(ProjectionCorpus, AProfileAndTheBoostPhrases) {
  Projection p = project();
  ASSERT_TRUE(p.db) << p.error;
  auto profile = person_profile(*p.db, "zod ruiz", deadline());
  ASSERT_TRUE(profile) << profile.error().text();
  EXPECT_EQ(profile->name, "Zod Ruiz");
  std::vector<std::string> meetings;
  for (const auto& m : profile->recent_meetings) meetings.push_back(m.title);
  // By date text, descending: the two dates compare as written.
  EXPECT_EQ(meetings, (std::vector<std::string>{"Budget & Hiring, Q3 \u2014 Planning", "Budget followup"}));
  ASSERT_EQ(profile->open_intents.size(), 2u);
  EXPECT_EQ(profile->open_intents[0].what, "Call vendor");
  EXPECT_EQ(profile->open_intents[0].kind, note::markdown::IntentKind::Commitment);
  EXPECT_EQ(profile->open_intents[1].kind, note::markdown::IntentKind::ActionItem);
  ASSERT_EQ(profile->recent_decisions.size(), 1u);
  EXPECT_EQ(profile->recent_decisions[0].what, "Hire two");
  ASSERT_FALSE(profile->top_topics.empty());
  EXPECT_EQ(profile->top_topics[0], (graph::PolicyTopicSummary{"budget", 2}));

  auto phrases = boost_phrases_answer(*p.db, deadline(), 6);
  ASSERT_TRUE(phrases) << phrases.error().text();
  EXPECT_EQ(*phrases, (std::vector<std::string>{"Ana Oduya", "Zod Ruiz", "Retro", "Budget", "Hiring", "Planning"}));
}

// Through the whole in-process run: the vocabulary gives Ana the alias "Z" that Zod's
// note gives him, so "Z" names two people.
TEST(ProjectionCorpus, AnAmbiguousSelectorFailsTheRunAndABlankOneAnswersNobody) {
  using Request = PolicyProjectionRequest;
  const std::vector<note::markdown::EntityRef> vocabulary = {{"ana-oduya", "Ana Oduya", {"Z"}}};
  auto ambiguous = run_bounded_projection(captured(), vocabulary, std::string(64, '0'),
                                          {Request::PersonProfile{"Z"}});
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().text(), "IO error: graph person selector is ambiguous");

  auto blank = run_bounded_projection(captured(), vocabulary, std::string(64, '0'),
                                      {Request::Commitments{" \t", 10}});
  ASSERT_TRUE(blank) << blank.error().text();
  EXPECT_EQ(std::get<std::vector<graph::Commitment>>(blank->value), std::vector<graph::Commitment>{});
  auto everybody = run_bounded_projection(captured(), vocabulary, std::string(64, '0'),
                                          {Request::Commitments{std::nullopt, 10}});
  ASSERT_TRUE(everybody) << everybody.error().text();
  EXPECT_EQ(std::get<std::vector<graph::Commitment>>(everybody->value).size(), 3u);
}

}  // namespace projection_corpus_test
}  // namespace orvane::graph_projection
