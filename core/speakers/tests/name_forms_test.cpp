#include <gtest/gtest.h>

#include "orvane/speakers/name_forms.hpp"

namespace orvane::speakers {
namespace {

using Strings = std::vector<std::string>;

TEST(NameForms, NicknameHints) {
  const struct {
    Strings names;
    Strings hints;
  } cases[] = {
      {{"Sebastian Ruiz", "SEBASTIÁN Paz", "sebastian"}, {"Seba"}},
      {{"Federica Neri"}, {}},
      {{"Tomas-Luis Vega"}, {}},
      {{"Tomás Ruiz", "Eugenia Lo", "Eugenio Lo", "Fernanda", "Lucas", "Federico"}, {"Tomi", "Euge", "Fer", "Luqui", "Fede"}},
      {{"", "   ", "Okay Lucas", "Lucas2 Ruiz"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nickname_hints(c.names), c.hints) << c.names.front();

  Strings many(32, "Ana");
  many.push_back("Lucas");
  EXPECT_TRUE(nickname_hints(many).empty());
  many[31] = "Lucas";
  EXPECT_EQ(nickname_hints(many), Strings{"Luqui"});
}

TEST(NameForms, SpokenNameForms) {
  const Strings people = {"Lucas Pérez", "lucas Gil", "O'Neil Ray", "Ana-María Soto", "Thanks Team", "Bob (Acme)", "Zed2 Ray",
                          "José Ruiz", "Jose Lima"};
  EXPECT_EQ(spoken_name_forms(people), (Strings{"Lucas", "Luqui", "O'Neil", "Ana-María", "Bob", "José"}));
  EXPECT_TRUE(spoken_name_forms({}).empty());
}

TEST(NameForms, PushUniqueNameAndCandidates) {
  Strings list;
  for (const char* text : {" \"Zoë\", ", "ZOE", "", "';", "Ana"}) roster::push_unique_name(list, text);
  EXPECT_EQ(list, (Strings{"Zoë", "Ana"}));
  EXPECT_FALSE(roster::is_name_candidate("Okay so"));
  EXPECT_TRUE(roster::is_name_candidate("Mara"));
  EXPECT_TRUE(roster::is_name_candidate(""));
}

}  // namespace
}  // namespace orvane::speakers
