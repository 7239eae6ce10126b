// The coach's JSON forms: the nudge line with its left-out keys, the strategy report
// before any refresh, and the relay attachment.
#include <gtest/gtest.h>

#include <string>

#include "commands/coach_forms.hpp"

namespace orvane::cli_app {
namespace coach_forms_test {

copilot::Nudge sample_nudge() {
  orvane::copilot::Nudge n;
  n.id = "n-1";
  n.kind = orvane::copilot::NudgeKind::Ask;
  n.text = "Ask about the budget";
  n.source_chip = "pricing";
  n.opportunity = orvane::copilot::NudgeOpportunity::NextStep;
  n.confidence = 200;
  n.session_epoch = 3;
  n.evidence_revision = 7;
  n.evidence_utterance_sequence = 4;
  n.evidence_utterance_revision = 1;
  n.created_ts = base::timefmt::to_utc(base::timefmt::Clock::time_point{});
  n.ttl_ms = 12000;
  return n;
}

TEST(CoachForms, NudgeLeavesOutUngroundedPartialAndSupersedes) {
  orvane::copilot::Nudge n = sample_nudge();
  std::string line;
  serialize_nudge(n, line);
  EXPECT_EQ(line,
            R"({"v":1,"id":"n-1","kind":"Ask","text":"Ask about the budget","source_chip":"pricing",)"
            R"("opportunity":"next_step","confidence":200,"session_epoch":3,"evidence_revision":7,)"
            R"("evidence_utterance_sequence":4,"evidence_utterance_revision":1,"update_kind":"final",)"
            R"("created_ts":"1970-01-01T00:00:00Z","ttl_ms":12000})");

  n.grounded_partial_utterance_sequence = 9;
  n.grounded_partial_utterance_revision = 2;
  n.update_kind = orvane::copilot::UpdateKind::Partial;
  n.supersedes = "n-0";
  line.clear();
  serialize_nudge(n, line);
  EXPECT_NE(line.find(R"("evidence_utterance_revision":1,"grounded_partial_utterance_sequence":9,)"
                      R"("grounded_partial_utterance_revision":2,"update_kind":"partial",)"),
            std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with(R"("ttl_ms":12000,"supersedes":"n-0"})")) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(CoachForms, StrategyReportBeforeAnyRefresh) {
  copilot_coach::DepthSnapshot report;
  std::string out;
  serialize_strategy_report(report, out);
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"latest_strategy", "strategy_updates", "grounding_refreshes",
                                            "topic_shifts", "decisive_finals", "latest_processed_revision",
                                            "last_strategy_reason", "strategy_update_reasons",
                                            "strategy_update_revisions", "grounding_refresh_revisions",
                                            "topic_shift_revisions", "last_grounding_error",
                                            "last_strategy_error"}));
  EXPECT_TRUE(j["last_strategy_reason"].is_null());
  EXPECT_EQ(j["strategy_update_reasons"], nlohmann::ordered_json::array());
  EXPECT_TRUE(j["last_grounding_error"].is_null());
  EXPECT_EQ(j["latest_processed_revision"], 0);
  EXPECT_EQ(j["latest_strategy"].begin().key(), "evidence_revision");
  EXPECT_NE(out.find("\n  \"latest_strategy\": {\n    \"evidence_revision\": 0,"), std::string::npos) << out;

  report.last_strategy_reason = orvane::copilot::StrategyRefreshReason::TopicShift;
  report.strategy_update_reasons = {orvane::copilot::StrategyRefreshReason::Initial,
                                    orvane::copilot::StrategyRefreshReason::DecisiveFinal};
  report.last_strategy_error = "model timed out";
  const nlohmann::ordered_json k = strategy_report_json(report);
  EXPECT_EQ(k["last_strategy_reason"], "topic_shift");
  EXPECT_EQ(k["strategy_update_reasons"], (nlohmann::ordered_json{"initial", "decisive_final"}));
  EXPECT_EQ(k["last_strategy_error"], "model timed out");
}

TEST(CoachForms, DraftAndRelayAttachmentIndented) {
  orvane::copilot::NudgeDraft draft;
  draft.kind = orvane::copilot::NudgeKind::Hold;
  draft.text = "Let them finish";
  draft.source_chip = "objection";
  std::string out;
  serialize_nudge_draft(draft, out);
  EXPECT_EQ(out, "{\n  \"kind\": \"Hold\",\n  \"text\": \"Let them finish\",\n  \"source_chip\": \"objection\",\n"
                 "  \"opportunity\": \"general\",\n  \"confidence\": 100\n}");

  RelayAttachmentView attachment{"relay-1", 4242, orvane::copilot::EvidenceMode::CaptureRelayPartials, {}};
  attachment.cursor.transcript_seq = 5;
  out.clear();
  serialize_relay_attachment(attachment, out);
  EXPECT_EQ(out, "{\n  \"session_id\": \"relay-1\",\n  \"owner_pid\": 4242,\n"
                 "  \"evidence_mode\": \"capture_relay_partials\",\n  \"cursor\": {\n    \"session_id\": null,\n"
                 "    \"transcript_seq\": 5,\n    \"nudge_seq\": 0\n  }\n}");
}

}  // namespace coach_forms_test
}  // namespace orvane::cli_app
