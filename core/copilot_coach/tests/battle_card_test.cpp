#include "orvane/copilot_coach/battle_card.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/test_support/env.hpp"

namespace battle_card_test {

using namespace orvane;
using copilot_coach::BattleCard;
using copilot_coach::BattleCardSources;
using copilot_coach::SourceError;

// Sources that answer as told and count the excerpt searches.
struct FakeSources {
  std::expected<graph::PolicyProjectionResponse, SourceError> graph = std::unexpected(SourceError{"not told"});
  std::expected<std::vector<search::IntentReference>, SourceError> intents = std::vector<search::IntentReference>{};
  std::expected<search::ResearchContext, SourceError> research = search::ResearchContext{};
  std::expected<std::vector<search::SearchHit>, SourceError> excerpts = std::vector<search::SearchHit>{};
  int excerpt_calls = 0;
  std::string research_query = "(not asked)";

  BattleCardSources sources() {
    BattleCardSources s;
    s.graph = [this](const graph_projection::PolicyProjectionRequest& request) {
      EXPECT_EQ(request.operation(), graph::ProjectionOperation::RelationshipContext);
      EXPECT_EQ(std::get<graph_projection::PolicyProjectionRequest::RelationshipContext>(request.value).limit, 8u);
      return graph;
    };
    s.intents = [this] { return intents; };
    s.research = [this](std::string_view q) {
      research_query = std::string(q);
      return research;
    };
    s.excerpts = [this](std::string_view) {
      ++excerpt_calls;
      return excerpts;
    };
    return s;
  }
};

graph::PolicyProjectionResponse relationship(std::vector<graph::PersonSummary> people,
                                             std::vector<graph::Commitment> commitments) {
  graph::PolicyProjectionResponse r;
  r.operation = graph::ProjectionOperation::RelationshipContext;
  r.value = graph::RelationshipContext{std::move(people), std::move(commitments)};
  return r;
}

search::IntentReference intent(std::string what, std::string status, std::string title = "Weekly sync") {
  search::IntentReference i;
  i.kind = note::markdown::IntentKind::ActionItem;
  i.what = std::move(what);
  i.status = std::move(status);
  i.title = std::move(title);
  return i;
}

TEST(BattleCard, EveryListEmptyWithAFailureIsTheOneError) {
  FakeSources fake;
  fake.graph = std::unexpected(SourceError{"graph worker is unavailable"});
  auto card = BattleCard::assemble(fake.sources(), "  ");
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().text(), "battle-card sources were unavailable: graph context: graph worker is unavailable");
  EXPECT_EQ(fake.excerpt_calls, 0) << "a blank query skips the excerpt search";
}

TEST(BattleCard, FailuresAreJoinedInOrderAndDroppedOnceThereIsContent) {
  FakeSources fake;
  fake.graph = std::unexpected(SourceError{"g"});
  fake.intents = std::unexpected(SourceError{"i"});
  fake.research = std::unexpected(SourceError{"r"});
  fake.excerpts = std::unexpected(SourceError{"s"});
  auto failed = BattleCard::assemble(fake.sources(), "pricing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().failures, "graph context: g; structured intents: i; decision research: r; FTS: s");

  search::SearchHit hit;
  hit.title = "Kickoff";
  hit.date = "2026-01-05";
  hit.snippet = "we priced it";
  fake.excerpts = std::vector{hit};
  auto card = BattleCard::assemble(fake.sources(), "pricing");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->relevant_excerpts, std::vector<std::string>{"Kickoff (2026-01-05): we priced it"});
  EXPECT_EQ(card->rendered, "## Relevant excerpts\n- Kickoff (2026-01-05): we priced it\n\n");
}

TEST(BattleCard, NothingFoundIsAValidCard) {
  FakeSources fake;
  fake.graph = relationship({}, {});
  auto card = BattleCard::assemble(fake.sources(), "");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->rendered, "No relevant unrestricted historical context was found.");
  EXPECT_TRUE(card->people.empty() && card->open_intents.empty() && card->recent_decisions.empty());
  EXPECT_EQ(fake.research_query, "") << "the research runs for an empty query too";
}

TEST(BattleCard, GraphAnswerOfAnotherKindIsNoted) {
  FakeSources fake;
  graph::PolicyProjectionResponse other;
  other.value = graph::GraphStats{};
  fake.graph = other;
  fake.intents = std::unexpected(SourceError{"x"});
  auto card = BattleCard::assemble(fake.sources(), "");
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error().failures,
            "graph context: policy graph worker returned the wrong relationship response; structured intents: x");
}

TEST(BattleCard, LineForms) {
  graph::PersonSummary ana;
  ana.name = "Ana";
  ana.meeting_count = 3;
  ana.top_topics = {"pricing", "renewal"};
  graph::PersonSummary bo;
  bo.name = "Bo";
  bo.meeting_count = 1;
  graph::Commitment bare;
  bare.text = "Send the deck";
  bare.meeting_title = "Weekly sync";
  graph::Commitment full = bare;
  full.due_date = "2026-02-01";
  full.person_name = "Ana";
  FakeSources fake;
  fake.graph = relationship({ana, bo}, {bare, full});
  search::ResearchContext research;
  search::DecisionReference decision;
  decision.title = "Q1 review";
  decision.what = "Go with vendor B";
  research.related_decisions.push_back(decision);
  fake.research = research;

  auto card = BattleCard::assemble(fake.sources(), "");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->people, (std::vector<std::string>{"Ana — 3 prior meetings; topics: pricing, renewal",
                                                    "Bo — 1 prior meetings; topics: no recurring topics"}));
  EXPECT_EQ(card->open_commitments, (std::vector<std::string>{"owner not verified: Send the deck (from Weekly sync)",
                                                              "Ana: Send the deck; due 2026-02-01 (from Weekly sync)"}));
  EXPECT_EQ(card->recent_decisions, std::vector<std::string>{"Go with vendor B (Q1 review)"});
  EXPECT_EQ(card->rendered,
            "## People\n- Ana — 3 prior meetings; topics: pricing, renewal\n"
            "- Bo — 1 prior meetings; topics: no recurring topics\n\n"
            "## Open commitments\n- owner not verified: Send the deck (from Weekly sync)\n"
            "- Ana: Send the deck; due 2026-02-01 (from Weekly sync)\n\n"
            "## Recent decisions\n- Go with vendor B (Q1 review)\n\n");
}

TEST(BattleCard, IntentsAreOpenOnlyAndListedOnceAcrossSources) {
  FakeSources fake;
  fake.graph = relationship({}, {});
  auto owned = intent("Ship the beta", "open");
  owned.who = "Ana";
  fake.intents = std::vector{intent("Draft the memo", "done"), intent("Call the vendor", "open"), owned};
  search::ResearchContext research;
  auto shouted = intent("CALL THE VENDOR", "whatever");
  research.related_open_intents = {shouted, intent("Book the room", "closed")};
  fake.research = research;

  auto card = BattleCard::assemble(fake.sources(), "");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->open_intents,
            (std::vector<std::string>{"ActionItem: Call the vendor — owner not verified (Weekly sync)",
                                      "ActionItem: Ship the beta — Ana (Weekly sync)",
                                      "ActionItem: Book the room — owner not verified (Weekly sync)"}));
}

TEST(BattleCard, WithTheResearchFailingTheTenOpenIntentsStandEvenRepeated) {
  FakeSources fake;
  fake.graph = relationship({}, {});
  std::vector<search::IntentReference> intents(12, intent("Same", "open"));
  fake.intents = intents;
  fake.research = std::unexpected(SourceError{"index busy"});
  auto card = BattleCard::assemble(fake.sources(), "");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->open_intents.size(), 10u);
}

TEST(BattleCard, RenderedTextStaysWithinTheBudgetAndListsKeepEveryLine) {
  BattleCard card;
  card.people = {std::string(3000, 'a'), std::string(3000, 'b'), std::string(3000, 'c')};
  card.open_intents = {std::string(1000, 'd'), std::string(50, 'e')};
  card.relevant_excerpts = {std::string(20, 'x')};
  std::string text = copilot_coach::render_battle_card(card);
  EXPECT_LE(text.size(), 7000u);
  // Two people fit and the third ends their section; the long intent ends its section
  // before the short one; a short excerpt of a later section still goes in.
  EXPECT_NE(text.find(std::string(3000, 'b')), std::string::npos);
  EXPECT_EQ(text.find(std::string(3000, 'c')), std::string::npos);
  EXPECT_EQ(text.find(std::string(1000, 'd')), std::string::npos);
  EXPECT_EQ(text.find(std::string(50, 'e')), std::string::npos);
  EXPECT_NE(text.find("## Relevant excerpts\n- " + std::string(20, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(card.people.size(), 3u);

  BattleCard full;
  full.people = {std::string(6981, 'a')};
  full.relevant_excerpts = {"x"};
  std::string tight = copilot_coach::render_battle_card(full);
  EXPECT_EQ(tight.size(), 7000u) << "a heading that does not fit is left out, its item still tried";
  EXPECT_EQ(tight.substr(tight.size() - 6), "\n- x\n\n");
}

// The user's library behind the card: the intents and the research read the meetings
// folder, and their own failures reach the card's text.
TEST(RepositoryGrounding, AsksTheLibrary) {
  orvane::test_support::TempDir dir;
  config::Config config;
  config.output_dir = dir / "meetings";
  copilot_coach::RepositoryGrounding missing(config);
  auto failed = missing.refresh("");
  ASSERT_FALSE(failed);
  const std::string absent = "search directory does not exist: " + config.output_dir.string();
  EXPECT_THAT(failed.error().failures, ::testing::HasSubstr("structured intents: " + absent));
  EXPECT_THAT(failed.error().failures, ::testing::HasSubstr("decision research: " + absent));

  std::filesystem::create_directories(config.output_dir / "2026");
  std::ofstream(config.output_dir / "2026" / "standup.md")
      << "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees: [Ana]\n"
         "intents:\n- {kind: action-item, what: Send deck, who: Ana, status: open}\n---\n\nBody\n";
  copilot_coach::RepositoryGrounding library(config);
  auto card = library.refresh("");
  ASSERT_TRUE(card) << card.error().text();
  EXPECT_EQ(card->open_intents, std::vector<std::string>{"ActionItem: Send deck — Ana (Standup)"});
}

}  // namespace battle_card_test
