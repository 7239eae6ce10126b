#include "orvane/agents_import/titles.hpp"

#include <gtest/gtest.h>

#include "orvane/base/text/utf8.hpp"

namespace titles_test {

using namespace orvane::agents_import::titles;

struct LimitCase {
  const char* what;
  std::string title;
  std::string expected;
};

TEST(LimitTitle, Cases) {
  const std::string seventy(70, 'x');
  std::string seventy_accented;
  for (int i = 0; i < 70; ++i) seventy_accented += "\u00e9";
  const LimitCase cases[] = {
      {"70 characters stay", "  " + seventy + "  ", seventy},
      {"71 characters without a space are cut to 69 and the ellipsis", std::string(71, 'x'),
       std::string(69, 'x') + "\u2026"},
      {"a head over 34 characters before the em dash, no ellipsis",
       "Quarterly business review and planning session \u2014 with the finance team and all regional leads",
       "Quarterly business review and planning session"},
      {"a head of 35 characters is enough",
       "Product roadmap review for quarters \u2014 the long tail of this title goes on and on past seventy",
       "Product roadmap review for quarters"},
      {"a head of 34 is not: cut at a word instead",
       "Product roadmap review for quarter \u2014 the long tail of this title goes on and on past seventy",
       "Product roadmap review for quarter \u2014 the long tail of this title\u2026"},
      {"a short head moves on to the next separator",
       "Weekly sync \u2014 Roadmap planning for the next quarter: budget, hiring and other topics we need",
       "Weekly sync \u2014 Roadmap planning for the next quarter"},
      {"a cut ending in for and the loses both",
       "Review of the onboarding flow and the pricing change we made for the enterprise customers",
       "Review of the onboarding flow and the pricing change we made\u2026"},
      {"a short head with no other separator is cut at a word, the comma dropped",
       "Planning with Ana, Ben, Carla, Dmitri, Eve, Farid, Gus, Hana, Ivan, Joanna, Kim about the launch",
       "Planning with Ana, Ben, Carla, Dmitri, Eve, Farid, Gus, Hana, Ivan\u2026"},
      {"nothing left but the ellipsis", std::string(80, '-'), "\u2026"},
      {"characters, not bytes, are counted", "   " + seventy_accented, seventy_accented},
  };
  for (const LimitCase& c : cases) {
    const std::string got = limit_title(c.title);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_LE(orvane::base::text::count_chars(got), max_title_chars) << c.what;
  }
}

TEST(Placeholder, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"  ", true},
      {"untitled meeting.", true},
      {"NOTES!!", true},
      {"Reuni\u00f3n", true},
      {"Get started with Granola", true},
      {"Your booking is confirmed: Ana / Ben", true},
      {"Invitation: Weekly sync @ Tue", true},
      {"Accepted: Design review", true},
      {"Meeting with the design team", false},
      {"Notes on pricing", false},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(is_placeholder(title), expected) << title;
}

TEST(Duration, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"30 min", true}, {"30 Minutes", true}, {"1 hour", true}, {"45m", true}, {"15 mins", true},
      {"45", false},    {"min", false},       {"", false},       {"30 min chat", false},
  };
  for (const auto& [piece, expected] : cases) EXPECT_EQ(is_duration(piece), expected) << piece;
}

TEST(SchedulingLinkNames, Cases) {
  using Names = std::optional<std::vector<std::string>>;
  const std::pair<const char*, Names> cases[] = {
      {"Ana Silva and Ben Ortiz - LET'S CONNECT", Names{{"Ana Silva", "Ben Ortiz"}}},
      {"Ana & Ben \u2013 Let\u2019s chat", Names{{"Ana", "Ben"}}},
      {"Let's meet: Carla (30 min)", Names{{"Carla"}}},
      {"Ana and Ana - let's connect", Names{{"Ana"}}},
      {"-Dana- | lets connect", Names{{"Dana"}}},
      {"Let's connect (30 min)", std::nullopt},
      {"Weekly sync", std::nullopt},
      // Lowercasing lengthens the dotted capital I: no names rather than a guess.
      {"\u0130lker and Ben - let's connect", std::nullopt},
      // Each of these changes length when lowered, together they do not: the phrase
      // found in the lowered text must map back to whole characters of the title.
      {"\u1e9eara - let's meet \u023alex", Names{{"\u1e9eara", "\u023alex"}}},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(scheduling_link_names(title), expected) << title;
}

struct FixCase {
  const char* what;
  std::string title;
  std::optional<std::string> notes;
  FixedTitle expected;
};

TEST(FixTitle, Cases) {
  const std::string link = "Ana Silva and Ben Ortiz - let's connect";
  const FixCase cases[] = {
      {"a plain title is kept, collapsed", "  Budget   review ", std::nullopt,
       {"Budget review", {}, std::nullopt, false}},
      {"a scheduling link without notes becomes the first name", link, std::nullopt,
       {"Ana Silva", {"Ana Silva", "Ben Ortiz"}, link, true}},
      {"a topic that does not name the person is joined with the name", link, "# Hiring plan\n- roles\n",
       {"Hiring plan \u2014 Ana Silva", {"Ana Silva", "Ben Ortiz"}, link, true}},
      {"a topic naming the person is the title", link, "# Intro call with ANA SILVA\n- roles\n",
       {"Intro call with ANA SILVA", {"Ana Silva", "Ben Ortiz"}, link, true}},
      {"a length-only link title stays", "Let's connect (30 min)", std::nullopt,
       {"Let's connect (30 min)", {}, std::nullopt, false}},
      {"an empty title takes the first topic", "", "Intro\n## Budget review\n- numbers\n",
       {"Budget review", {}, std::nullopt, true}},
      {"an empty title without notes", "", std::nullopt, {"Untitled meeting", {}, std::nullopt, true}},
      {"a placeholder takes the first topic", "Untitled meeting", "# Budget review\n- numbers\n",
       {"Budget review", {}, "Untitled meeting", true}},
      {"a placeholder topic does not count", "Untitled meeting", "# Untitled\n- numbers\n",
       {"Untitled meeting", {}, std::nullopt, true}},
      {"notes without structure offer no topic", "Call", "We talked about numbers.",
       {"Call", {}, std::nullopt, true}},
      {"a long title is limited and keeps the original",
       "Quarterly business review and planning session \u2014 with the finance team and all regional leads",
       std::nullopt,
       {"Quarterly business review and planning session", {},
        "Quarterly business review and planning session \u2014 with the finance team and all regional leads", false}},
  };
  for (const FixCase& c : cases) {
    const FixedTitle got = c.notes ? fix_title(c.title, std::string_view(*c.notes)) : fix_title(c.title);
    EXPECT_EQ(got.title, c.expected.title) << c.what;
    EXPECT_EQ(got.names, c.expected.names) << c.what;
    EXPECT_EQ(got.original_title, c.expected.original_title) << c.what;
    EXPECT_EQ(got.needs_review, c.expected.needs_review) << c.what;
  }
}

}  // namespace titles_test
