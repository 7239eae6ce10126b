#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/events/insights.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::events {
namespace {

namespace fs = std::filesystem;
using Opt = std::optional<std::string>;

class Insights : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (tmp.path() / "data").string()};

  static std::vector<MeetingInsight> logged() {
    std::vector<MeetingInsight> out;
    for (const InsightRecord& r : read_insights()) out.push_back(r.insight);
    return out;
  }

  static void emit(const std::vector<std::string>& decisions, const std::vector<std::string>& actions = {},
                   const std::vector<std::string>& commitments = {}, const std::vector<std::string>& questions = {},
                   std::string_view source = "/m/standup.md") {
    const std::vector<std::string> people = {"Dana Scully", "Fox Mulder"};
    emit_insights_from_summary(SummaryLists{decisions, actions, questions, commitments}, source, "Standup", people);
  }
};

TEST(InsightText, DecisionConfidenceAndTopic) {
  const std::string sixty(60, 'x'), sixty_one(61, 'x');
  struct Case {
    std::string line;
    InsightConfidence confidence;
    Opt topic;
  };
  const std::vector<Case> cases = {
      {"Budget Q3: we agreed to cap spend", InsightConfidence::Explicit, "Budget Q3"},
      {"Maybe move the offsite", InsightConfidence::Tentative, std::nullopt},
      {"Approved the plan, maybe with changes", InsightConfidence::Explicit, std::nullopt},
      {"The Mayberry office keeps its lease", InsightConfidence::Tentative, std::nullopt},  // "maybe" inside a word
      {"Ship the beta on Monday", InsightConfidence::Strong, std::nullopt},
      {"A: one byte – Pricing stays", InsightConfidence::Strong, "A: one byte"},
      {"AB: two bytes", InsightConfidence::Strong, "AB"},
      {sixty + ": sixty bytes", InsightConfidence::Strong, sixty},
      {sixty_one + ": too long", InsightConfidence::Strong, std::nullopt},
      {sixty_one + ": long \u2014 no", InsightConfidence::Strong, std::nullopt},
      {"Q: what \u2014 Roadmap", InsightConfidence::Strong, "Q: what"},
      {"  Hiring  : we will wait", InsightConfidence::Explicit, "Hiring"},
  };
  for (const Case& c : cases) {
    test_support::TempDir tmp;
    test_support::ScopedEnv data{"ORVANE_DATA_DIR", tmp.path().string()};
    emit_insights_from_summary(SummaryLists{std::span(&c.line, 1), {}, {}, {}}, "m", "t", {});
    const auto got = read_insights();
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].insight.confidence, c.confidence) << c.line;
    EXPECT_EQ(got[0].insight.topic, c.topic) << c.line;
    EXPECT_EQ(got[0].insight.content, c.line);
    EXPECT_EQ(got[0].insight.owner, std::nullopt);
    EXPECT_EQ(got[0].insight.deadline, std::nullopt);
  }
}

TEST(InsightText, SplitOwner) {
  struct Case {
    std::string text;
    Opt owner;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"@dana: send the deck", "dana", "send the deck"},
      {"@ Dana Scully :  send it  ", "Dana Scully", "send it"},
      {"@dana:", "dana", ""},
      {"@: send the deck", std::nullopt, "@: send the deck"},
      {"@  : send", std::nullopt, "@  : send"},
      {"@dana send the deck", std::nullopt, "@dana send the deck"},
      {"dana: send the deck", std::nullopt, "dana: send the deck"},
      {" @dana: leading space", std::nullopt, " @dana: leading space"},
  };
  for (const Case& c : cases) {
    const auto [owner, rest] = split_owner(c.text);
    EXPECT_EQ(owner, c.owner) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(InsightText, ExtractDeadline) {
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"@dana: send the deck (due Friday)", "friday"},
      {"Send it (due )", ""},
      {"Send it (due)", std::nullopt},  // "(due" without its space is no marker
      {"Send it (By  March 3 )", "march 3"},
      {"Send it (deadline 2026-04-01)", "2026-04-01"},
      {"Send it (due Friday and by Monday", "monday"},  // unclosed marker: the plain "by "
      {"(by) then (due Tuesday)", "tuesday"},
      {"Send it by Friday.", "friday"},
      {"Send it by 2026/04/01, please", "2026/04/01"},
      {"Send it by.", std::nullopt},
      {"Walk to the nearby cafe by Friday", std::nullopt},  // the first "by " follows a letter
      {"Standby mode", std::nullopt},
      {"by Monday", "monday"},
      {"Envoyer by Vendredi-soir", "vendredi-soir"},
      {"Send it by \u91d1\u66dc\u65e5", "\u91d1\u66dc\u65e5"},
      {"Send it by " + std::string(30, 'x'), std::string(30, 'x')},
      {"Send it by " + std::string(31, 'x'), std::nullopt},
      {"No deadline here", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(extract_deadline(text), want) << text;
}

TEST_F(Insights, ActionItemsCommitmentsAndQuestions) {
  emit({}, {"@Dana: send the deck (due Friday)", "send the deck (due Friday)", "Book a room"},
       {"@Fox: Send The Deck (due Friday)", "@Fox: review budget by Monday"}, {"@Fox: who owns QA?", "When do we ship?"});
  const auto got = logged();
  ASSERT_EQ(got.size(), 6u);
  struct Want {
    InsightKind kind;
    std::string content;
    InsightConfidence confidence;
    Opt owner;
    Opt deadline;
  };
  const std::vector<Want> want = {
      {InsightKind::Commitment, "send the deck (due Friday)", InsightConfidence::Strong, "Dana", "friday"},
      {InsightKind::Commitment, "send the deck (due Friday)", InsightConfidence::Inferred, std::nullopt, "friday"},
      {InsightKind::Commitment, "Book a room", InsightConfidence::Inferred, std::nullopt, std::nullopt},
      {InsightKind::Commitment, "review budget by Monday", InsightConfidence::Strong, "Fox", "monday"},
      {InsightKind::Question, "who owns QA?", InsightConfidence::Inferred, "Fox", std::nullopt},
      {InsightKind::Question, "When do we ship?", InsightConfidence::Inferred, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].content, want[i].content) << i;
    EXPECT_EQ(got[i].confidence, want[i].confidence) << i;
    EXPECT_EQ(got[i].owner, want[i].owner) << i;
    EXPECT_EQ(got[i].deadline, want[i].deadline) << i;
    EXPECT_EQ(got[i].topic, std::nullopt) << i;
    EXPECT_EQ(got[i].source_meeting, "/m/standup.md");
    EXPECT_EQ(got[i].participants, (std::vector<std::string>{"Dana Scully", "Fox Mulder"}));
  }
  EXPECT_EQ(read_insights()[0].meeting_title, "Standup");
}

TEST_F(Insights, ASecondRunOfTheSameMeetingAppendsNothing) {
  const std::vector<std::string> decisions = {"We agreed: ship Monday", "We agreed: ship Monday"};
  emit(decisions, {"@dana: send deck"}, {}, {"Who pays?"});
  ASSERT_EQ(logged().size(), 3u);  // the repeated decision counts once
  const std::uint64_t seq = latest_event_seq();
  emit(decisions, {"@dana: send deck"}, {}, {"Who pays?"});
  emit(decisions, {"@DANA: Send Deck"}, {}, {"who pays?"}, "  /M/Standup.md ");
  EXPECT_EQ(latest_event_seq(), seq);
  // Another meeting, or a changed owner, is new.
  emit({}, {"@fox: send deck"});
  emit({}, {"@dana: send deck"}, {}, {}, "/m/retro.md");
  EXPECT_EQ(logged().size(), 5u);
}

TEST_F(Insights, ReadFilters) {
  emit({"We agreed on pricing", "Maybe hire", "Ship beta"}, {"@Walter Skinner: file report", "Clean up"}, {},
       {"Who pays?"});
  // explicit, tentative, strong, strong (owner), inferred, inferred
  // The contents read with a filter that `set` fills in.
  auto contents = [](auto set) {
    InsightFilter filter;
    set(filter);
    std::vector<std::string> out;
    for (const InsightRecord& r : read_insights(filter)) out.push_back(r.insight.content);
    return out;
  };
  using V = std::vector<std::string>;
  using F = InsightFilter;
  const auto now = base::timefmt::Clock::now();
  EXPECT_EQ(contents([](F& f) { f.min_confidence = InsightConfidence::Strong; }),
            (V{"We agreed on pricing", "Ship beta", "file report"}));
  EXPECT_EQ(contents([](F& f) { f.limit = 2; }), (V{"Clean up", "Who pays?"}));
  EXPECT_EQ(contents([](F& f) { f.limit = 0; }), V{});
  EXPECT_EQ(contents([](F& f) { f.kind = InsightKind::Question; }), (V{"Who pays?"}));
  EXPECT_EQ(contents([](F& f) {
              f.kind = InsightKind::Decision;
              f.min_confidence = InsightConfidence::Strong;
            }),
            (V{"We agreed on pricing", "Ship beta"}));
  EXPECT_EQ(contents([](F& f) { f.participant = "ULDER"; }).size(), 6u);  // a participant, any case, any part
  EXPECT_EQ(contents([](F& f) { f.participant = ""; }).size(), 6u);
  EXPECT_EQ(contents([](F& f) { f.participant = "skinn"; }), (V{"file report"}));  // the owner
  EXPECT_EQ(contents([](F& f) { f.participant = "nobody"; }), V{});
  EXPECT_EQ(contents([&](F& f) { f.since = now + std::chrono::hours(1); }), V{});
  EXPECT_EQ(contents([&](F& f) { f.since = now - std::chrono::hours(1); }).size(), 6u);
}

TEST_F(Insights, OtherEventsAreNotInsights) {
  append_event(MicMuted{"toggle"});
  emit({"Ship beta"});
  ASSERT_EQ(read_insights().size(), 1u);
  EXPECT_EQ(read_insights()[0].insight.content, "Ship beta");
}

}  // namespace
}  // namespace orvane::events
