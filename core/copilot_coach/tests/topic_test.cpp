#include "orvane/copilot_coach/topic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace topic_test {

namespace copilot = orvane::copilot;
using namespace orvane::copilot_coach;

std::set<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(TopicKeywords, Table) {
  struct Case {
    const char* text;
    std::set<std::string> keywords;
  };
  const Case cases[] = {
      {"Okay, sounds good to me.", words({"okay", "sounds", "good"})},
      {"The PRICING model; pricing-model again!", words({"pricing", "model"})},
      {"Ünïcode Straße and Ærø café", words({"Ünïcode", "straße", "Ærø", "café"})},
      {"what about the 2026 budget™ review", words({"2026", "budget", "review"})},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(topic::keywords(c.text), c.keywords);
  }
}

TEST(TopicKeywords, DecisivePhrasesFoldOnlyAsciiCase) {
  EXPECT_TRUE(topic::is_decisive_final("We agreed to ship"));
  EXPECT_TRUE(topic::is_decisive_final("WE AGREED"));
  EXPECT_TRUE(topic::is_decisive_final("hi william")) << "no word boundaries";
  EXPECT_FALSE(topic::is_decisive_final("APPROVÉD"));
  EXPECT_FALSE(topic::is_decisive_final("We talked about it"));
}

TEST(TopicShiftDetector, Shifts) {
  TopicShiftDetector few;
  EXPECT_FALSE(few.observe_final("Okay, sounds good to me."));
  EXPECT_TRUE(few.keywords().empty()) << "fewer than 4 keywords never change the detector";

  TopicShiftDetector d;
  EXPECT_FALSE(d.observe_final("budget pricing renewal vendor")) << "the first final only seeds";
  EXPECT_FALSE(d.observe_final("budget pricing renewal contract"));
  EXPECT_EQ(d.keywords(), words({"budget", "contract", "pricing", "renewal", "vendor"}));

  auto cued = d.observe_final("Moving on, the pricing model needs review");
  ASSERT_TRUE(cued) << "a cue phrase is a shift whatever the overlap";
  EXPECT_EQ(cued->current, (std::vector<std::string>{"model", "moving", "needs", "pricing", "review"}));
  EXPECT_EQ(d.keywords(), words({"model", "moving", "needs", "pricing", "review"}));
}

TEST(TopicShiftDetector, AnOverlapOfExactlyOneTenthIsAShift) {
  TopicShiftDetector d;
  d.observe_final("alpha1 alpha2 alpha3 alpha4 alpha5 alpha6 alpha7 alpha8 alpha9 alpha0");
  // 2 shared of 20 in all.
  auto shift = d.observe_final("alpha1 alpha2 beta1 beta2 beta3 beta4 beta5 beta6 beta7 beta8 beta9 beta0");
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->overlap, 0.1);
  EXPECT_EQ(shift->previous.size(), 10u);
}

TEST(TopicShiftDetector, AMergeOfTwentyDropsTheTwoSmallest) {
  TopicShiftDetector d;
  d.observe_final("kw10 kw11 kw12 kw13 kw14 kw15 kw16 kw17 kw18 kw19");
  // 3 shared of 20: no shift, and the two smallest go.
  EXPECT_FALSE(d.observe_final("kw10 kw11 kw12 kw20 kw21 kw22 kw23 kw24 kw25 kw26 kw27 kw28 kw29"));
  EXPECT_EQ(d.keywords().size(), 18u);
  EXPECT_EQ(*d.keywords().begin(), "kw12");
}

}  // namespace topic_test
