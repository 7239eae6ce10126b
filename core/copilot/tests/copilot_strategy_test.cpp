#include <gtest/gtest.h>

#include "orvane/copilot/records.hpp"

namespace orvane::copilot {
namespace strategy_test {

CopilotUtterance line(std::string text, UpdateKind kind = UpdateKind::Final) {
  CopilotUtterance u;
  u.update_kind = kind;
  u.source = "mic";
  u.text = std::move(text);
  return u;
}

TEST(StrategyState, CleaningTrimsCutsAndDropsDuplicates) {
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back("item " + std::to_string(i));
  const std::string long_a = std::string(180, 'x') + "a" + std::string(119, 'y');
  const std::string long_b = std::string(180, 'X') + "b";
  StrategyStateDraft draft;
  draft.open_threads = {"  Pricing  ", "pricing", "", "   "};
  draft.unmet_goal_items = nine;
  draft.unresolved_objections = {long_a, long_b, "\xC3\xA9t\xC3\xA9 ok"};
  const StrategyState s = StrategyState::from_draft(draft, 4);
  EXPECT_EQ(s.open_threads, std::vector<std::string>{"Pricing"});
  EXPECT_EQ(s.unmet_goal_items, std::vector<std::string>(nine.begin(), nine.begin() + 6));
  EXPECT_EQ(s.unresolved_objections, (std::vector<std::string>{std::string(180, 'x'), "\xC3\xA9t\xC3\xA9 ok"}));
  EXPECT_EQ(s.evidence_revision, 4u);
}

TEST(StrategyState, Rendering) {
  EXPECT_EQ(StrategyState::from_draft({}, 0).rendered, "No open strategic items were identified.");
  EXPECT_EQ(StrategyState::from_draft({{}, {}, {}, {"x"}}, 0).rendered, "## Steer toward\n- x\n");
  EXPECT_EQ(StrategyState::empty().rendered, "No slow-lane strategy has been established yet.");

  // Six full items per list make 4 * 6 * 183 bytes: the budget runs out inside the
  // second section, the third is skipped whole or in part, and the short fourth fits.
  StrategyStateDraft big;
  for (int i = 0; i < 6; ++i) {
    big.open_threads.push_back(std::string(179, 'a') + char('0' + i));
    big.unmet_goal_items.push_back(std::string(179, 'b') + char('0' + i));
    big.unresolved_objections.push_back(std::string(179, 'c') + char('0' + i));
  }
  big.steer_toward = {"s"};
  const StrategyState s = StrategyState::from_draft(big, 1);
  EXPECT_LE(s.rendered.size(), 2000u);
  EXPECT_NE(s.rendered.find("## Unmet goal items\n"), std::string::npos);
  EXPECT_EQ(s.rendered.find(std::string(179, 'b') + "5"), std::string::npos);
  EXPECT_TRUE(s.rendered.ends_with("## Steer toward\n- s\n")) << s.rendered;
  EXPECT_EQ(s.unmet_goal_items.size(), 6u);
  EXPECT_EQ(s.unresolved_objections.size(), 6u);
}

TEST(StrategyRequest, HeuristicDraft) {
  StrategyRequest r;
  r.transcript = {line("Is the budget approved?"), line("But security is a concern")};
  StrategyStateDraft d = r.heuristic_draft();
  EXPECT_EQ(d.open_threads, std::vector<std::string>{"Is the budget approved?"});
  EXPECT_EQ(d.unresolved_objections, std::vector<std::string>{"But security is a concern"});
  EXPECT_EQ(d.unmet_goal_items, std::vector<std::string>{""});
  EXPECT_EQ(d.steer_toward, std::vector<std::string>{"Advance the meeting goal: "});

  // Partials are ignored and only the six newest finals are looked at, newest first.
  r.transcript = {line("Who owns the follow up?")};
  for (int i = 0; i < 6; ++i) r.transcript.push_back(line("fine " + std::to_string(i)));
  r.transcript.push_back(line("is it unclear?", UpdateKind::Partial));
  r.transcript.push_back(line("the door is open"));
  r.transcript.push_back(line("a real RISK here?"));
  r.goal = "sign";
  d = r.heuristic_draft();
  EXPECT_EQ(d.open_threads, (std::vector<std::string>{"a real RISK here?", "the door is open"}));
  EXPECT_EQ(d.unresolved_objections, std::vector<std::string>{"a real RISK here?"});
  EXPECT_EQ(d.steer_toward, std::vector<std::string>{"Advance the meeting goal: sign"});
  EXPECT_EQ(StrategyState::from_draft(StrategyRequest{}.heuristic_draft(), 0).rendered,
            "## Steer toward\n- Advance the meeting goal:\n");
}

}  // namespace strategy_test
}  // namespace orvane::copilot
