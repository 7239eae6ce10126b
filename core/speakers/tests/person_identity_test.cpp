#include <gtest/gtest.h>

#include "orvane/speakers/person_identity.hpp"

#include <optional>

namespace orvane::speakers::person_identity {
namespace {

TEST(PersonIdentity, RolesAndSpeakerTagsAreCleaned) {
  const std::pair<const char*, const char*> strip[] = {
      {"Ana Lopez, Engineering Manager", "Ana Lopez"},
      {"Ana Lopez (tech lead)", "Ana Lopez"},
      {"Ana Lopez - the product manager", "Ana Lopez"},
      {"Ana Lopez the team lead", "Ana Lopez"},
      {"Ana Lopez from Core Team", "Ana Lopez"},
      {"Ana Lopez Senior-Engineer", "Ana Lopez"},
      {"Ana Lopez (Acme)", "Ana Lopez (Acme)"},
      {"Tech Lead", "Tech Lead"},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(strip_role_suffix(in), out) << in;
  EXPECT_EQ(clean_person_name("  Ana Lopez (tech lead) Speaker 2 "), "Ana Lopez");
  EXPECT_EQ(clean_person_name("speaker-12"), "");
  EXPECT_EQ(clean_person_name("Loudspeaker 2"), "Loudspeaker 2");
}

TEST(PersonIdentity, PlausibleNames) {
  const std::pair<const char*, bool> cases[] = {{"everyone", false}, {"Participants", false}, {"nobody", false},
                                                {"qa ops", false},   {"ops", true},            {"all attendees", true},
                                                {"Ana", true},       {"", false},
                                                {"TBD", false},      {"N/A", false},           {"-", false},
                                                {"Tbdson", true}};
  for (const auto& [name, plausible] : cases) EXPECT_EQ(is_plausible_person_name(name), plausible) << name;
}

TEST(PersonIdentity, SlugsOfLinks) {
  EXPECT_EQ(identity_from_entity({"ana-lopez-2", "Ana Lopez", {" A ", "a", ""}})->slug, "ana-lopez-2");
  EXPECT_EQ(identity_from_entity({"bo-chen", "Ana Lopez", {}})->slug, "ana-lopez");
  EXPECT_EQ(identity_from_entity({"ana-lopez-2", "Ana Lopez", {" A ", "a", ""}})->aliases, std::vector<std::string>{"A"});
  EXPECT_FALSE(identity_from_entity({"everyone", "Everyone", {}}));
}

TEST(PersonIdentity, IndexMergesAndResolves) {
  const std::vector<PersonLink> links = {{"ana-lopez", "Ana Lopez, Tech Lead", {"Ani"}},
                                         {"ana-lopez", "ANA LOPEZ", {"Annie"}},
                                         {"bo", "Bo", {}}};
  const IdentityIndex index = build_identity_index(links, std::vector<std::string>{"@Ana Lopez", " bo "});
  ASSERT_EQ(index.people.size(), 2u);
  EXPECT_EQ(index.people[0].aliases, (std::vector<std::string>{"Ani", "Annie"}));
  EXPECT_EQ(index.people[0].mentions, 2u);
  EXPECT_FALSE(index.lookup_name("ana lopez, tech lead").empty());
  EXPECT_FALSE(index.lookup_name("Ana Lopez").empty());
  EXPECT_EQ(resolve_handle(index, "@ani")->slug, "ana-lopez");
  EXPECT_EQ(resolve_handle(index, "  Bo ")->name, "Bo");
  EXPECT_EQ(resolve_handle(index, "Cy"), (Identity{"cy", "Cy", {}}));
}

TEST(PersonIdentity, TiesAreNoAnswerUntilBroken) {
  const std::vector<PersonLink> links = {{"sam-a", "Sam", {"Sam A"}}, {"sam-b", "Sam", {"Sam B"}}};
  IdentityIndex index = build_identity_index(links, {});
  EXPECT_FALSE(resolve_reference(index, "Sam"));
  index = build_identity_index(links, std::vector<std::string>{"Sam B"});
  EXPECT_EQ(resolve_handle(index, "Sam")->slug, "sam-b");
  const IdentityIndex accented = build_identity_index(std::vector<PersonLink>{{"elodie", "\u00c9LODIE", {}}}, {});
  EXPECT_FALSE(accented.lookup_name("\u00c9lodie").empty());
}

TEST(PersonIdentity, HandlesResolveToTheIndexOrToANewPerson) {
  const std::vector<PersonLink> links = {{"zod-ruiz-lopez", "Zod Ruiz Lopez", {"Zod Ruiz"}},
                                         {"sam-a", "Sam A", {"Sam"}},
                                         {"sam-b", "Sam B", {"Sam"}}};
  const IdentityIndex index = build_identity_index(links, {});
  struct Case {
    const char* text;
    std::optional<Identity> expected;
  };
  const Case cases[] = {
      {"@zod", Identity{"zod", "zod", {}}},
      {"@@ @", std::nullopt},
      {"  ", std::nullopt},
      {"?!", std::nullopt},
      {"@TBD", std::nullopt},
      {"N/A", std::nullopt},
      {" @Zod Ruiz ", Identity{"zod-ruiz-lopez", "Zod Ruiz Lopez", {"Zod Ruiz"}}},
      // Two people share "Sam" equally: neither is guessed.
      {"Sam", Identity{"sam", "Sam", {}}},
      {"Sam B", Identity{"sam-b", "Sam B", {"Sam"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_handle(index, c.text), c.expected) << c.text;

  // One more mention in the meeting breaks the tie.
  const IdentityIndex mentioned = build_identity_index(links, std::vector<std::string>{"Sam B"});
  EXPECT_EQ(resolve_handle(mentioned, "Sam")->slug, "sam-b");
  // Another person's alias "Sam" is also a slug form "sam", so the tie stands by slug too:
  // the text becomes a person under that slug, the same slug as the person who owns it.
  const std::vector<PersonLink> owner = {{"sam", "Sam", {}}, {"sam-b", "Sam B", {"Sam"}}};
  EXPECT_EQ(resolve_handle(build_identity_index(owner, {}), "Sam"), (Identity{"sam", "Sam", {}}));
}

TEST(PersonIdentity, LinksResolveWithinTheirOwnSlug) {
  const std::vector<PersonLink> links = {{"ana-lopez", "Ana Lopez", {"Ani"}}, {"bo-chen", "Bo Chen", {"Ana"}}};
  const IdentityIndex index = build_identity_index(links, {});
  struct Case {
    PersonLink link;
    std::optional<Identity> expected;
  };
  const Case cases[] = {
      // The label gives the slug: the index's person for the label.
      {{"", "Ana Lopez", {}}, Identity{"ana-lopez", "Ana Lopez", {"Ani"}}},
      {{"ana-lopez", "ana lopez", {"A. L."}}, Identity{"ana-lopez", "Ana Lopez", {"Ani"}}},
      // Unknown to the index: the link's own identity.
      {{"cy", "Cy", {" C ", "c"}}, Identity{"cy", "Cy", {"C"}}},
      // An explicit slug that extends the label's: only that slug, never the label's person.
      {{"ana-lopez-2", "Ana Lopez", {}}, Identity{"ana-lopez-2", "Ana Lopez", {}}},
      // A label whose slug is not the canonical one (a role is cut): the slug decides.
      {{"bo-chen", "Bo Chen, Tech Lead", {}}, Identity{"bo-chen", "Bo Chen", {"Ana"}}},
      {{"", "", {"Ana"}}, std::nullopt},
      {{"everyone", "Everyone", {}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(index, c.link), c.expected) << c.link.slug << "/" << c.link.label;

  // Tied by name and by slug, a link still resolves: to itself.
  const std::vector<PersonLink> twins = {{"sam-a", "Sam", {}}, {"sam-b", "Sam", {}}};
  EXPECT_EQ(resolve(build_identity_index(twins, {}), twins[0]), (Identity{"sam-a", "Sam", {}}));
  EXPECT_EQ(resolve(build_identity_index(twins, {}), PersonLink{"sam-b", "Sam B", {}})->slug, "sam-b");
}

}  // namespace
}  // namespace orvane::speakers::person_identity
