// How the coach commands write the coach's values: a nudge as one compact line, a
// hint draft, the strategy state and the slow lane's report indented, and a session's
// attachment to the capture relay. Keys come in a fixed order; a missing optional is
// `null` unless the record leaves its key out.
#pragma once

#include <cstdint>
#include <string>

#include "commands/report_forms.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot_coach/runner.hpp"

namespace orvane::cli_app {

// A session's attachment to a capture's relay, as `transcript` and `coach` print it.
struct RelayAttachmentView {
  std::string session_id;
  std::int64_t owner_pid = 0;
  orvane::copilot::EvidenceMode evidence_mode = orvane::copilot::EvidenceMode::FinalOnly;
  orvane::copilot::RelayCursor cursor;
};

nlohmann::ordered_json strategy_state_json(const orvane::copilot::StrategyState& state);
nlohmann::ordered_json strategy_report_json(const copilot_coach::DepthSnapshot& report);
nlohmann::ordered_json relay_attachment_json(const RelayAttachmentView& attachment);

// Each appends its record to `out`: the nudge compact, the others indented.
void serialize_nudge(const orvane::copilot::Nudge& nudge, std::string& out);
void serialize_nudge_draft(const orvane::copilot::NudgeDraft& draft, std::string& out);
void serialize_strategy_state(const orvane::copilot::StrategyState& state, std::string& out);
void serialize_strategy_report(const copilot_coach::DepthSnapshot& report, std::string& out);
void serialize_relay_attachment(const RelayAttachmentView& attachment, std::string& out);

}  // namespace orvane::cli_app
