#include <gtest/gtest.h>

#include "orvane/note/text_rules.hpp"
#include "orvane/pipeline/attendees.hpp"
#include "orvane/speakers/name_match.hpp"

namespace orvane::pipeline {
namespace {

using note::markdown::AttributionConfidence;
using note::markdown::SpeakerAttribution;
using Names = std::vector<std::string>;

TEST(SpeakerLabelDisplayName, UncertainNamesCarryTheirLabel) {
  std::vector<SpeakerAttribution> map = {{"SPEAKER_1", "Dana", AttributionConfidence::Medium, "llm"}};
  EXPECT_EQ(speaker_label_display_name("speaker 1", map, true), "Dana (SPEAKER_1)");
  EXPECT_EQ(speaker_label_display_name("speaker 1", map, false), "Dana");
  map[0].confidence = AttributionConfidence::High;
  EXPECT_EQ(speaker_label_display_name("speaker 1", map, true), "Dana");
  EXPECT_EQ(speaker_label_display_name("SPEAKER_2 / Lee", map, true), "Lee");
  EXPECT_EQ(speaker_label_display_name("SPEAKER_2", map, true), std::nullopt);
  EXPECT_EQ(speaker_label_display_name("Dana", map, true), std::nullopt);
}

// The name-correction pool keyed by the speakers' name fold: Latin-1 accents go, æ and ø stay.
TEST(SingleWordNames, WithTheNameCorrectionFold) {
  const std::vector<std::string> confirmed_attendees = {"Jose Ruiz"};
  const auto keys = note::name_correction::confirmed_name_keys(confirmed_attendees, speakers::name_match::lowercase_chars);
  const auto jose = note::name_correction::single_word_name("JOS\u00c9", keys, speakers::name_match::lowercase_chars);
  ASSERT_TRUE(jose);
  EXPECT_EQ(jose->key, "jose");
  EXPECT_TRUE(jose->confirmed);
  EXPECT_EQ(note::name_correction::single_word_name("\u00c6r\u00f8", keys, speakers::name_match::lowercase_chars)->key,
            "\u00e6r\u00f8");
}

TEST(OwnIdentity, NameThenAliases) {
  config::IdentityConfig identity;
  identity.name = "Dana Cole";
  identity.aliases = {"DC", "dana.c@acme.com / work"};
  const std::pair<const char*, bool> cases[] = {
      {"Dana", true}, {"dana cole", true}, {"Dana Co", false}, {"dc", true}, {"dana-c", true}, {"!!", false}, {"Lee", false}};
  for (const auto& [candidate, expected] : cases) EXPECT_EQ(is_own_identity(candidate, identity), expected) << candidate;
  EXPECT_FALSE(is_own_identity("Dana", config::IdentityConfig{}));
}

TEST(MergeAttendees, FirstFormWinsAndLabelsDrop) {
  EXPECT_EQ(merge_attendees(Names{"Dana Cole", "SPEAKER_1"}, Names{"dana cole", "Lee Park / Weekly sync"}),
            (Names{"Dana Cole", "Lee Park"}));
}

TEST(ConfirmedAttendees, EveryPersonOfACandidateNeedsEvidence) {
  const std::vector<SpeakerAttribution> attributions = {
      {"SPEAKER_0", "Kim", AttributionConfidence::High, "deterministic"},
      {"SPEAKER_1", "Pat", AttributionConfidence::Low, "llm"}};
  const Names evidence = {"Dana", "Lee"};
  EXPECT_EQ(confirmed_attendees(evidence, Names{"Dana and Lee", "Dana and Pat", "Kim"}, attributions),
            (Names{"Dana and Lee", "Kim"}));
  EXPECT_EQ(confirmed_attendees(evidence, Names{"Pat"}, attributions), (Names{"Dana", "Lee", "Kim"}));
  EXPECT_EQ(confirmed_attendees(Names{"Dana", "dana"}, Names{}, {}), (Names{"Dana"}));
}

TEST(EntityLinks, PeopleAndProjects) {
  const Names attendees = {"dana.cole@acme.com", "@Lee Park", "SPEAKER_3", "kim@localhost"};
  const std::vector<note::markdown::ActionItem> items = {{"Unassigned", "x", {}, "open", {}}, {"Lee Park", "y", {}, "open", {}}};
  std::vector<note::markdown::Decision> decisions(2);
  decisions[0].text = "We hold the meeting weekly";
  decisions[0].topic = "Meeting";
  decisions[1].text = "Billing API moves to v2";
  const auto links = build_entity_links({.title = "Roadmap review",
                                         .context = std::nullopt,
                                         .attendees = attendees,
                                         .action_items = items,
                                         .decisions = decisions,
                                         .intents = {},
                                         .topics = {},
                                         .identity = nullptr});
  std::vector<std::string> people;
  for (const auto& p : links.people) people.push_back(p.slug);
  std::vector<std::string> projects;
  for (const auto& p : links.projects) projects.push_back(p.slug);
  EXPECT_EQ(people, (Names{"dana-cole", "kim-localhost", "lee-park"}));
  EXPECT_EQ(projects, (Names{"billing-api-moves-v2", "roadmap-review"}));
  EXPECT_EQ(links.people[2].aliases, (Names{"@lee park", "lee park"}));
}

TEST(EntityLinks, TheUsersAliasFoldsIntoTheUsersEntry) {
  config::IdentityConfig identity;
  identity.name = "Dana Cole";
  identity.aliases = {"DC"};
  const Names attendees = {"Dana Cole", "DC", "Lee"};
  EntitySources sources;
  sources.attendees = attendees;
  sources.identity = &identity;
  const auto links = build_entity_links(sources);
  ASSERT_EQ(links.people.size(), 2u);
  EXPECT_EQ(links.people[0].slug, "dana-cole");
  EXPECT_EQ(links.people[0].aliases, (Names{"dana cole", "dc"}));
  EXPECT_EQ(links.people[1].slug, "lee");
}

}  // namespace
}  // namespace orvane::pipeline
