#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/calendar/space_suggestions.hpp"

namespace orvane::calendar::meeting_spaces {
namespace space_suggestions_cases {

using Strings = std::vector<std::string>;

Space make_space(std::string id, std::string name, std::string description = {}, Strings keywords = {},
                 Strings people = {}) {
  Space s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.description = std::move(description);
  s.keywords = std::move(keywords);
  s.people = std::move(people);
  return s;
}

MeetingSignals meeting(std::string title, Strings people = {}, std::string body = {},
                       std::optional<std::string> series = std::nullopt) {
  return MeetingSignals{std::move(title), std::move(people), std::move(body), std::move(series)};
}

// Distinct words of letters only: "waa", "wab", ...
std::string fmt_word(int i) { return std::string{'w', static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)}; }

// The store's spaces in order; each space's meetings beside it.
struct Store {
  std::vector<Space> spaces;
  std::vector<std::vector<MeetingSignals>> meetings;

  std::vector<SpaceEvidence> evidence() const {
    std::vector<SpaceEvidence> out;
    for (std::size_t i = 0; i < spaces.size(); ++i) {
      out.push_back({std::cref(spaces[i]), i < meetings.size() ? meetings[i] : std::vector<MeetingSignals>{}});
    }
    return out;
  }
};

TEST(SpaceSuggestFrom, WorkedExample) {
  const Store store{{make_space("acme", "Acme", "Product roadmap reviews with the Acme team"), make_space("other", "Gardening")},
                    {{meeting("Acme roadmap", {"Dana Lee"})}, {meeting("Tomatoes", {"Sam"})}}};
  const auto got = suggest_from(meeting("ACME roadmap sync", {"Dana Lee"}), store.evidence());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->space_id, "acme");
  EXPECT_EQ(got->space_name, "Acme");
  EXPECT_DOUBLE_EQ(got->score, 14.0);
  EXPECT_EQ(got->reasons, (Strings{"Same title as an earlier meeting", "Mentions \u201cAcme\u201d"}));
}

TEST(SpaceSuggestFrom, NameAloneWithoutMeetings) {
  const Store store{{make_space("a", "Acme")}, {}};
  const auto got = suggest_from(meeting("Acme kickoff"), store.evidence());
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->score, 3.0);
  EXPECT_EQ(got->reasons, (Strings{"Mentions \u201cAcme\u201d"}));
}

// Spaces that score exactly by their keywords and descriptions: a keyword in the title is
// 3.0, in the body 1.5; a description word in the title 2.0.
TEST(SpaceSuggestFrom, GateAndMargin) {
  struct Case {
    const char* what;
    Strings first_keywords, second_keywords;
    std::string second_description, title, body;
    std::optional<double> score;
  };
  const Case cases[] = {
      {"exactly 3.0, no runner-up", {"alpha"}, {}, "", "alpha", "", 3.0},
      {"below 3.0", {"alpha"}, {}, "", "", "alpha", std::nullopt},
      {"6.0 against 4.5", {"alpha", "beta"}, {"gamma", "delta"}, "", "alpha beta gamma", "delta", 6.0},
      {"6.0 against 5.0", {"alpha", "beta"}, {"gamma"}, "zeta", "alpha beta gamma zeta", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const Store store{{make_space("one", "Zzyzx", {}, c.first_keywords),
                       make_space("two", "Qwvx", c.second_description, c.second_keywords)},
                      {}};
    const auto got = suggest_from(meeting(c.title, {}, c.body), store.evidence());
    ASSERT_EQ(got.has_value(), c.score.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->space_id, "one") << c.what;
      EXPECT_DOUBLE_EQ(got->score, *c.score) << c.what;
    }
  }
}

TEST(SpaceSuggestFrom, ScoreIsRoundedAfterTheGate) {
  // 1.75 (a declared person also in a second of three spaces) + 1.5 (keyword in the body)
  // + 1.0 (description word in the body) = 4.25.
  const Store store{{make_space("a", "Zzyzx", "omega", {"alpha"}, {"Dana"}), make_space("b", "Qwvx", {}, {}, {"dana"}),
                     make_space("c", "Plmk")},
                    {}};
  const auto got = suggest_from(meeting("", {"DANA"}, "alpha omega"), store.evidence());
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->score, 4.3);
  EXPECT_EQ(got->reasons, (Strings{"Someone you meet in this space", "Mentions \u201calpha\u201d"}));

  // 74 of 75 title words in common: 2.96, which would show as 3.0 but stays under the gate.
  std::string title, earlier;
  for (int i = 0; i < 75; ++i) {
    const std::string word = fmt_word(i);
    title += word + " ";
    if (i > 0) earlier += word + " ";
  }
  const Store similar{{make_space("a", "Zzyzx")}, {{meeting(earlier)}}};
  EXPECT_FALSE(suggest_from(meeting(title), similar.evidence()));
}

TEST(SpaceSuggestFrom, People) {
  // With one space every shared person counts; two declared people give 7.0, capped at 6.0.
  const Store one{{make_space("a", "Zzyzx", {}, {}, {"Ana", "Bo Li"})}, {}};
  auto got = suggest_from(meeting("Kickoff", {"ana", "  BO   LI "}), one.evidence());
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->score, 6.0);
  EXPECT_EQ(got->reasons, (Strings{"2 people you meet in this space"}));

  // With two spaces, someone found in both says nothing.
  const Store two{{make_space("a", "Zzyzx", {}, {}, {"Ana"}), make_space("b", "Qwvx", {}, {}, {"Ana"})}, {}};
  EXPECT_FALSE(suggest_from(meeting("Kickoff", {"Ana"}), two.evidence()));

  // One person seen in one meeting of the space only: 2.0, not enough alone.
  const Store seen{{make_space("a", "Zzyzx"), make_space("b", "Qwvx")}, {{meeting("Standup", {"Ana"})}, {}}};
  EXPECT_FALSE(suggest_from(meeting("Kickoff", {"Ana"}), seen.evidence()));
}

TEST(SpaceSuggestFrom, ReasonsAndTitles) {
  // A 6.0 series and a capped 6.0 people reason keep the table's order.
  const Store series{{make_space("a", "Zzyzx", {}, {}, {"Ana", "Bo"})}, {{meeting("Standup", {}, {}, "cal|evt")}}};
  auto got = suggest_from(meeting("Kickoff", {"Ana", "Bo"}, {}, "cal|evt"), series.evidence());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->reasons, (Strings{"Same recurring calendar event", "2 people you meet in this space"}));

  // Case, accents, stop words, short words and numbers never make titles differ: 4.0 + 3.0.
  const Store titles{{make_space("a", "Zzyzx")}, {{meeting("ACME sync 2024")}}};
  got = suggest_from(meeting("Weekly sync with \u00c1cme"), titles.evidence());
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->score, 7.0);
  EXPECT_EQ(got->reasons, (Strings{"Same title as an earlier meeting", "Similar title to meetings here"}));

  // Four description words: all four weigh (2.0 each, capped at 4.0), three are named.
  const Store described{{make_space("a", "Zzyzx", "pricing roadmaps hiring budgets")}, {}};
  got = suggest_from(meeting("Pricing roadmap hiring budget"), described.evidence());
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->score, 4.0);
  EXPECT_EQ(got->reasons, (Strings{"Matches the description: pricing, roadmaps, hiring"}));
}

}  // namespace space_suggestions_cases
}  // namespace orvane::calendar::meeting_spaces
