#include <gtest/gtest.h>

#include "orvane/speakers/person_identity.hpp"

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
                                                {"Ana", true},       {"", false}};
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
  EXPECT_FALSE(resolve_handle(index, "Cy"));
}

TEST(PersonIdentity, TiesAreNoAnswerUntilBroken) {
  const std::vector<PersonLink> links = {{"sam-a", "Sam", {"Sam A"}}, {"sam-b", "Sam", {"Sam B"}}};
  IdentityIndex index = build_identity_index(links, {});
  EXPECT_FALSE(resolve_handle(index, "Sam"));
  index = build_identity_index(links, std::vector<std::string>{"Sam B"});
  EXPECT_EQ(resolve_handle(index, "Sam")->slug, "sam-b");
  const IdentityIndex accented = build_identity_index(std::vector<PersonLink>{{"elodie", "\u00c9LODIE", {}}}, {});
  EXPECT_FALSE(accented.lookup_name("\u00c9lodie").empty());
}

}  // namespace
}  // namespace orvane::speakers::person_identity
