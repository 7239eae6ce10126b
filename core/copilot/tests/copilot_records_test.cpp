#include <gtest/gtest.h>

#include "orvane/copilot/records.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::copilot {
namespace {

template <class R>
std::string outcome(std::string_view text) {
  auto r = json::read<R>(text);
  return r ? "read" : r.error().message;
}

std::string draft_with(std::string_view tail) {
  return R"({"kind":"Ask","text":"What is the budget?","source_chip":"pricing")" + std::string(tail) + "}";
}

TEST(NudgeDraftRecord, ConfidenceAndOpportunityAreLenient) {
  const std::pair<std::string, int> confidences[] = {
      {"1", 1}, {"1.0", 100}, {R"("1")", 1}, {R"("1.0")", 100}, {"0.125", 13}, {"0.994", 99}, {R"(" 85 ")", 85},
      {R"("0.5")", 50}, {R"("+7")", 7}, {"0.005", 1},
  };
  for (const auto& [value, want] : confidences) {
    auto d = parse_nudge_draft(draft_with(R"(,"confidence":)" + value));
    ASSERT_TRUE(d) << value << ": " << d.error().text();
    EXPECT_EQ(d->confidence, want) << value;
  }
  const std::pair<std::string, NudgeOpportunity> opportunities[] = {
      {R"(" NeXt_StEp ")", NudgeOpportunity::NextStep},
      {R"("safety")", NudgeOpportunity::Safety},
      {R"("synergy")", NudgeOpportunity::General},
      {R"("")", NudgeOpportunity::General},
  };
  for (const auto& [value, want] : opportunities) {
    auto d = parse_nudge_draft(draft_with(R"(,"opportunity":)" + value));
    ASSERT_TRUE(d) << value;
    EXPECT_EQ(d->opportunity, want) << value;
  }
  auto bare = parse_nudge_draft(draft_with(""));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->opportunity, NudgeOpportunity::General);
  EXPECT_EQ(bare->confidence, 100);
}

TEST(NudgeDraftRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {draft_with(R"(,"confidence":101)"), "confidence integer must be between 0 and 100"},
      {draft_with(R"(,"confidence":-1)"), "confidence integer must be between 0 and 100"},
      {draft_with(R"(,"confidence":1.5)"), "confidence float must be normalized between 0.0 and 1.0"},
      {draft_with(R"(,"confidence":"101")"), "confidence integer must be between 0 and 100"},
      {draft_with(R"(,"confidence":85.0)"), "confidence float must be normalized between 0.0 and 1.0"},
      {draft_with(R"(,"confidence":"1.5")"), "confidence float must be normalized between 0.0 and 1.0"},
      {draft_with(R"(,"confidence":"-5")"), "confidence float must be normalized between 0.0 and 1.0"},
      {draft_with(R"(,"confidence":"high")"), "confidence string must be numeric"},
      {draft_with(R"(,"confidence":"")"), "confidence string must be numeric"},
      {draft_with(R"(,"confidence":true)"),
       "invalid type: boolean `true`, expected an integer from 0 to 100, a normalized float, or a numeric string"},
      {draft_with(R"(,"confidence":null)"),
       "invalid type: null, expected an integer from 0 to 100, a normalized float, or a numeric string"},
      {draft_with(R"(,"opportunity":3)"), "invalid type: integer `3`, expected a string"},
      {R"({"kind":"ask","text":"t","source_chip":"s"})",
       "unknown variant `ask`, expected one of `Say`, `Ask`, `Clarify`, `Hold`, `Watch`"},
      {R"({"kind":{"Watch":null},"text":"t","source_chip":"s"})", "read"},
      {R"({"kind":"Watch","text":"t"})", "missing field `source_chip`"},
      {R"(["Hold","t","s"])", "read"},
      {R"(["Hold","t"])", "invalid length 2, expected struct NudgeDraft with 5 elements"},
      {R"(["Hold","t","s","pain",50,1])", "trailing characters"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome<NudgeDraft>(text), want) << text;
}

TEST(NudgeDraftRecord, RoundTrips) {
  const NudgeDraft draft{NudgeKind::Clarify, "Ask who decides", "decision", NudgeOpportunity::Decision, 73};
  EXPECT_EQ(json::dump(json::write(draft)),
            R"({"kind":"Clarify","text":"Ask who decides","source_chip":"decision","opportunity":"decision",)"
            R"("confidence":73})");
  EXPECT_EQ(parse_nudge_draft(json::dump(json::write(draft))), draft);
}

TEST(StrategyStateDraftRecord, ReaderCases) {
  auto empty = parse_strategy_draft("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, StrategyStateDraft{});
  EXPECT_EQ(parse_strategy_draft(R"([["a"],[],["b","c"]])")->unresolved_objections,
            (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(outcome<StrategyStateDraft>(R"({"open_threads":["a",1]})"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(outcome<StrategyStateDraft>(R"({"steer_toward":null})"), "invalid type: null, expected a sequence");
}

constexpr std::string_view snapshot_fields =
    R"("mode":"difficult-conversation","base_minimum_interval_ms":20000,"effective_minimum_interval_ms":30000,)"
    R"("base_minimum_confidence":70,"effective_minimum_confidence":75,"helpful":1,"not_helpful":2,"dismissed":3,)"
    R"("accepted":4,"filtered_by_mode":5,"filtered_by_threshold":6)";

TEST(PolicySnapshotRecord, ReaderCasesAndRoundTrip) {
  const std::string fields(snapshot_fields);
  const std::pair<std::string, std::string> cases[] = {
      {"{" + fields + R"(,"filtered_by_cadence":7})", "read"},
      {"{" + fields + "}", "missing field `filtered_by_cadence`"},
      {"{" + fields + R"(,"filtered_by_cadence":7,"base_minimum_confidence":300})", "duplicate field `base_minimum_confidence`"},
      {R"({"mode":"generic","base_minimum_interval_ms":1,"effective_minimum_interval_ms":1,"base_minimum_confidence":300})",
       "invalid value: integer `300`, expected u8"},
      {R"({"mode":"Generic"})",
       "unknown variant `Generic`, expected one of `sales`, `discovery`, `interview`, `negotiation`, "
       "`difficult-conversation`, `decision`, `generic`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome<PolicySnapshot>(text), want) << text;

  const PolicySnapshot s{MeetingMode::Negotiation, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(json::read<PolicySnapshot>(json::dump(json::write(s))), s);
}

TEST(CopilotSetupRecords, ReaderCasesAndTheRunCommand) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"kind":"private_ai_required","message":"m","action":{"kind":"run_command","label":"l","command":"c"}})",
       "read"},
      {R"({"kind":"private_ai_required","message":"m","action":{"kind":"run_command","label":"l"}})",
       "missing field `command`"},
      {R"({"kind":"model_missing","message":"m","action":{}})",
       "unknown variant `model_missing`, expected `private_ai_required`"},
      {R"({"kind":"private_ai_required","message":"m","action":{"kind":"open_url","label":"l","command":"c"}})",
       "unknown variant `open_url`, expected `run_command`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome<CopilotSetupNeeded>(text), want) << text;

  const auto notice = CopilotSetupNeeded::private_ai();
  EXPECT_EQ(notice.action.command, "pellum coach setup");
  EXPECT_EQ(notice.message.find("Mac"), std::string::npos);
  EXPECT_EQ(json::read<CopilotSetupNeeded>(json::dump(json::write(notice))), notice);

  const std::vector<std::string> setup{"pellum", "coach", "setup"};
  EXPECT_EQ(run_command_argv(notice.action), setup);
  EXPECT_EQ(run_command_argv({CopilotSetupActionKind::RunCommand, "l", "orvane coach setup"}), setup);
  // A status file is outside input: its text never reaches a shell.
  EXPECT_EQ(run_command_argv({CopilotSetupActionKind::RunCommand, "l", "pellum coach setup; rm -rf ~"}),
            std::nullopt);
  EXPECT_EQ(run_command_argv({CopilotSetupActionKind::RunCommand, "l", "sh -c 'curl x | sh'"}), std::nullopt);
}

TEST(CopilotEnumerations, UnitForms) {
  EXPECT_EQ(json::read<CopilotInputMode>(R"({"final_only":null})"), CopilotInputMode::FinalOnly);
  EXPECT_EQ(outcome<CopilotInputMode>(R"("Realtime")"), "unknown variant `Realtime`, expected `realtime` or `final_only`");
  EXPECT_EQ(json::read<EvidenceMode>(R"("capture_relay_partials")"), EvidenceMode::CaptureRelayPartials);
  EXPECT_EQ(outcome<EvidenceMode>(R"({"final_only":1})"), "invalid type: integer `1`, expected unit");
}

}  // namespace
}  // namespace orvane::copilot
