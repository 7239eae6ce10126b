#include "commands/coach_forms.hpp"

#include "orvane/base/json/record.hpp"

namespace orvane::cli_app {

namespace {

using nlohmann::ordered_json;

ordered_json reasons_json(const std::vector<orvane::copilot::StrategyRefreshReason>& reasons) {
  ordered_json list = ordered_json::array();
  for (orvane::copilot::StrategyRefreshReason r : reasons) list.push_back(std::string(orvane::copilot::refresh_reason_text(r)));
  return list;
}

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

ordered_json strategy_state_json(const orvane::copilot::StrategyState& state) {
  ordered_json j;
  j["evidence_revision"] = state.evidence_revision;
  j["open_threads"] = state.open_threads;
  j["unmet_goal_items"] = state.unmet_goal_items;
  j["unresolved_objections"] = state.unresolved_objections;
  j["steer_toward"] = state.steer_toward;
  j["rendered"] = state.rendered;
  return j;
}

ordered_json strategy_report_json(const copilot_coach::DepthSnapshot& report) {
  ordered_json j;
  j["latest_strategy"] = strategy_state_json(report.latest_strategy);
  j["strategy_updates"] = report.strategy_updates;
  j["grounding_refreshes"] = report.grounding_refreshes;
  j["topic_shifts"] = report.topic_shifts;
  j["decisive_finals"] = report.decisive_finals;
  // Always a number: a run that processed nothing yet writes 0.
  j["latest_processed_revision"] = report.latest_processed_revision.value_or(0);
  j["last_strategy_reason"] = report.last_strategy_reason
                                  ? ordered_json(std::string(orvane::copilot::refresh_reason_text(*report.last_strategy_reason)))
                                  : ordered_json(nullptr);
  j["strategy_update_reasons"] = reasons_json(report.strategy_update_reasons);
  j["strategy_update_revisions"] = report.strategy_update_revisions;
  j["grounding_refresh_revisions"] = report.grounding_refresh_revisions;
  j["topic_shift_revisions"] = report.topic_shift_revisions;
  j["last_grounding_error"] = optional_json(report.last_grounding_error);
  j["last_strategy_error"] = optional_json(report.last_strategy_error);
  return j;
}

ordered_json relay_attachment_json(const RelayAttachmentView& attachment) {
  ordered_json cursor;
  cursor["session_id"] = optional_json(attachment.cursor.session_id);
  cursor["transcript_seq"] = attachment.cursor.transcript_seq;
  cursor["nudge_seq"] = attachment.cursor.nudge_seq;
  ordered_json j;
  j["session_id"] = attachment.session_id;
  j["owner_pid"] = attachment.owner_pid;
  j["evidence_mode"] = std::string(json::enum_form(attachment.evidence_mode));
  j["cursor"] = std::move(cursor);
  return j;
}

void serialize_nudge(const orvane::copilot::Nudge& nudge, std::string& out) { out += orvane::copilot::nudge_json_line(nudge); }

void serialize_nudge_draft(const orvane::copilot::NudgeDraft& draft, std::string& out) {
  out += json::write(draft).dump(2);
}

void serialize_strategy_state(const orvane::copilot::StrategyState& state, std::string& out) {
  out += strategy_state_json(state).dump(2);
}

void serialize_strategy_report(const copilot_coach::DepthSnapshot& report, std::string& out) {
  out += strategy_report_json(report).dump(2);
}

void serialize_relay_attachment(const RelayAttachmentView& attachment, std::string& out) {
  out += relay_attachment_json(attachment).dump(2);
}

}  // namespace orvane::cli_app
