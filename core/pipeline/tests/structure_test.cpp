#include <gtest/gtest.h>

#include "orvane/pipeline/structure.hpp"

namespace orvane::pipeline {
namespace {

TEST(NotesFirstStructure, NamesThenWithholdingThenLinks) {
  config::Config config;
  config.identity.name = "Dana Cole";
  const std::vector<note::markdown::SpeakerAttribution> map = {
      {"SPEAKER_0", "Dana Cole", note::markdown::AttributionConfidence::High, "deterministic"},
      {"SPEAKER_1", "Lee Park", note::markdown::AttributionConfidence::High, "llm"}};
  const std::vector<std::string> attendees = {"Dana Cole", "Lee Park"};
  const std::vector<std::string> tags = {"Pricing Review"};
  std::vector<std::string> withheld_from;
  StructureInput input{.title = "Weekly planning",
                       .extraction_text = std::nullopt,
                       .config = config,
                       .attributions = map,
                       .attendees = attendees,
                       .tags = tags,
                       .action_items = {{"SPEAKER_1", "send the deck", {}, "open", {}}},
                       .decisions = {},
                       .intents = {{note::markdown::IntentKind::Commitment, "review", "SPEAKER_0", "open", {}}},
                       .withhold = {}};
  input.withhold = [&](std::vector<note::markdown::ActionItem> items, std::vector<note::markdown::Intent> intents) {
    for (const auto& item : items) withheld_from.push_back(item.assignee);  // sees the names, not the labels
    items[0].assignee = "unassigned";
    return Withheld{std::move(items), std::move(intents), note::markdown::ProcessingWarning{"attribution", "withheld", {}, {}}};
  };
  const StructureOutcome out = structure_items(std::move(input));
  EXPECT_EQ(withheld_from, std::vector<std::string>{"Lee Park"});
  EXPECT_EQ(out.action_items[0].assignee, "unassigned");
  EXPECT_EQ(out.intents[0].who, "Dana Cole");
  ASSERT_TRUE(out.withheld);
  EXPECT_EQ(out.people, (std::vector<std::string>{"Dana Cole", "Lee Park"}));
  ASSERT_EQ(out.entities.projects.size(), 2u);
  EXPECT_EQ(out.entities.projects[0].slug, "pricing-review");
  EXPECT_EQ(out.entities.projects[1].slug, "weekly-planning");
}

}  // namespace
}  // namespace orvane::pipeline
