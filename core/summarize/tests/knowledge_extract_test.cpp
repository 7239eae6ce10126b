#include <gtest/gtest.h>

#include "orvane/summarize/knowledge_extract.hpp"

namespace orvane::summarize::knowledge_extract {
namespace {

using knowledge::Confidence;

const knowledge::PersonFacts* person(const std::vector<knowledge::PersonFacts>& all, const std::string& slug) {
  for (const auto& p : all)
    if (p.slug == slug) return &p;
  return nullptr;
}

TEST(KnowledgeExtract, FactsByPerson) {
  note::markdown::Frontmatter fm;
  fm.title = "Launch review";
  fm.date.year = 2026;
  fm.date.month = 3;
  fm.date.day = 4;
  fm.attendees = {"Ana Lopez", "ana lopez", "Bo Chen"};
  fm.entities.people = {{"ana-lopez", "Ana Lopez", {}}, {"bo-chen", "Bo Chen", {}}, {"cy-diaz", "Cy Diaz", {}},
                        {"dee", "Dee", {}}};
  fm.action_items = {{"Ana Lopez", "send deck", std::nullopt, "open", std::nullopt},
                     {"Ana Lopez", "book room", std::string("2026-03-06"), "done", std::nullopt},
                     {"@Cy Diaz", "call vendor", std::nullopt, "Done", std::nullopt}};
  fm.decisions = {{std::nullopt, std::nullopt, "Ship Friday", std::string("Launch"), std::nullopt, std::nullopt},
                  {std::nullopt, std::nullopt, "Keep price", std::nullopt, std::nullopt, std::nullopt}};
  fm.intents = {{note::markdown::IntentKind::OpenQuestion, "who pays", std::string("Dee"), "open", std::nullopt}};

  const auto all = extract_from_frontmatter(fm, "/notes/2026-03-04 Launch.md.md");
  ASSERT_EQ(all.size(), 4u);
  const auto* ana = person(all, "ana-lopez");
  ASSERT_NE(ana, nullptr);
  ASSERT_EQ(ana->facts.size(), 3u);  // one entry for two spellings
  EXPECT_EQ(ana->facts[0], (knowledge::KnowledgeFact{"Committed to: send deck (due: unset)", "commitment",
                                                      "2026-03-04 Launch", "2026-03-04", Confidence::Explicit}));
  EXPECT_EQ(ana->facts[1].text, "Decision [Launch]: Ship Friday");
  EXPECT_EQ(ana->facts[2].text, "Decision: Keep price");
  EXPECT_EQ(person(all, "bo-chen")->facts.size(), 2u);  // decisions only: no context fact
  const auto* cy = person(all, "cy-diaz");
  ASSERT_EQ(cy->facts.size(), 1u);  // "Done" is not "done"; a commitment leaves no room for context
  EXPECT_EQ(cy->facts[0].text, "Committed to: call vendor (due: unset)");
  const auto* dee = person(all, "dee");
  ASSERT_EQ(dee->facts.size(), 2u);
  EXPECT_EQ(dee->facts[0], (knowledge::KnowledgeFact{"Mentioned in meeting: Launch review", "context",
                                                      "2026-03-04 Launch", "2026-03-04", Confidence::Inferred}));
  EXPECT_EQ(dee->facts[1].text, "Openquestion: who pays");
  EXPECT_EQ(dee->facts[1].category, "context");
}

TEST(KnowledgeExtract, AttendedLinksAndEmptyNotes) {
  note::markdown::Frontmatter fm;
  fm.title = "Sync";
  fm.attendees = {"Eve Park"};
  fm.entities.people = {{"eve-park", "Eve Park", {}}};
  const auto all = extract_from_frontmatter(fm, "plain-name");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].facts[0].text, "Attended meeting: Sync");
  EXPECT_EQ(all[0].facts[0].confidence, Confidence::Strong);
  EXPECT_EQ(all[0].facts[0].source, "plain-name");
  EXPECT_TRUE(extract_from_frontmatter(note::markdown::Frontmatter(), "x.md").empty());
}

// The words notes use for nobody get no person page, whatever they own or say.
TEST(KnowledgeExtract, NobodyIsNoPerson) {
  note::markdown::Frontmatter fm;
  fm.title = "Retro";
  fm.action_items = {{"unassigned", "fix the build", std::nullopt, "open", std::nullopt},
                     {"Unassigned", "update the wiki", std::nullopt, "open", std::nullopt},
                     {"everyone", "read the doc", std::nullopt, "open", std::nullopt},
                     {"TBD", "pick a venue", std::nullopt, "open", std::nullopt},
                     {"N/A", "close the ticket", std::nullopt, "open", std::nullopt},
                     {"-", "tidy the board", std::nullopt, "open", std::nullopt},
                     {"Eve Park", "book room", std::nullopt, "open", std::nullopt}};
  fm.intents = {{note::markdown::IntentKind::Commitment, "send notes", std::string("the team"), "open", std::nullopt},
                {note::markdown::IntentKind::Commitment, "send slides", std::string("tbd"), "open", std::nullopt}};
  const auto all = extract_from_frontmatter(fm, "retro.md");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].slug, "eve-park");
}

}  // namespace
}  // namespace orvane::summarize::knowledge_extract
