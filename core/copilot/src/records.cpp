#include "orvane/copilot/records.hpp"

#include "orvane/base/json/shared.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::copilot {

NudgeOpportunity opportunity_from_text(std::string_view text) {
  const std::string word = base::text::ascii_lower(base::text::trim_white_space(text));
  const auto& forms = json::EnumForms<NudgeOpportunity>::forms;
  for (std::size_t i = 0; i + 1 < forms.size(); ++i)
    if (forms[i] == word) return static_cast<NudgeOpportunity>(i);
  return NudgeOpportunity::General;
}

json::Read<NudgeOpportunity> NudgeOpportunityCodec::read(json::Reader& r) {
  auto text = json::read_string(r);
  if (!text) return std::unexpected(std::move(text.error()));
  return opportunity_from_text(*text);
}

json::Json NudgeOpportunityCodec::write(NudgeOpportunity v) { return std::string(json::enum_form(v)); }

const json::Record<NudgeDraft>& NudgeDraft::json_record() {
  static const json::Record<NudgeDraft> r{
      "NudgeDraft",
      {
          json::required("kind", &NudgeDraft::kind),
          json::required("text", &NudgeDraft::text),
          json::required("source_chip", &NudgeDraft::source_chip),
          json::defaulted<NudgeOpportunityCodec>("opportunity", &NudgeDraft::opportunity),
          json::defaulted<json::ConfidencePercentCodec>("confidence", &NudgeDraft::confidence),
      }};
  return r;
}

const json::Record<StrategyStateDraft>& StrategyStateDraft::json_record() {
  static const json::Record<StrategyStateDraft> r{
      "StrategyStateDraft",
      {
          json::defaulted("open_threads", &StrategyStateDraft::open_threads),
          json::defaulted("unmet_goal_items", &StrategyStateDraft::unmet_goal_items),
          json::defaulted("unresolved_objections", &StrategyStateDraft::unresolved_objections),
          json::defaulted("steer_toward", &StrategyStateDraft::steer_toward),
      }};
  return r;
}

const json::Record<PolicySnapshot>& PolicySnapshot::json_record() {
  using S = PolicySnapshot;
  static const json::Record<S> r{
      "PolicySnapshot",
      {
          json::required("mode", &S::mode),
          json::required("base_minimum_interval_ms", &S::base_minimum_interval_ms),
          json::required("effective_minimum_interval_ms", &S::effective_minimum_interval_ms),
          json::required("base_minimum_confidence", &S::base_minimum_confidence),
          json::required("effective_minimum_confidence", &S::effective_minimum_confidence),
          json::required("helpful", &S::helpful),
          json::required("not_helpful", &S::not_helpful),
          json::required("dismissed", &S::dismissed),
          json::required("accepted", &S::accepted),
          json::required("filtered_by_mode", &S::filtered_by_mode),
          json::required("filtered_by_threshold", &S::filtered_by_threshold),
          json::required("filtered_by_cadence", &S::filtered_by_cadence),
      }};
  return r;
}

const json::Record<CopilotSetupAction>& CopilotSetupAction::json_record() {
  static const json::Record<CopilotSetupAction> r{"CopilotSetupAction",
                                                  {
                                                      json::required("kind", &CopilotSetupAction::kind),
                                                      json::required("label", &CopilotSetupAction::label),
                                                      json::required("command", &CopilotSetupAction::command),
                                                  }};
  return r;
}

const json::Record<CopilotSetupNeeded>& CopilotSetupNeeded::json_record() {
  static const json::Record<CopilotSetupNeeded> r{"CopilotSetupNeeded",
                                                  {
                                                      json::required("kind", &CopilotSetupNeeded::kind),
                                                      json::required("message", &CopilotSetupNeeded::message),
                                                      json::required("action", &CopilotSetupNeeded::action),
                                                  }};
  return r;
}

CopilotSetupNeeded CopilotSetupNeeded::private_ai() {
  return {CopilotSetupKind::PrivateAiRequired,
          "Coach needs a small on-device AI model to run privately on this computer. "
          "Setup usually takes about 30 seconds.",
          {CopilotSetupActionKind::RunCommand, "Set up Coach's private AI", "pellum coach setup"}};
}

std::optional<std::vector<std::string>> run_command_argv(const CopilotSetupAction& action) {
  if (action.kind != CopilotSetupActionKind::RunCommand) return std::nullopt;
  if (action.command == "pellum coach setup" || action.command == "orvane coach setup")
    return std::vector<std::string>{"pellum", "coach", "setup"};
  return std::nullopt;
}

json::Read<NudgeDraft> parse_nudge_draft(std::string_view text) { return json::read<NudgeDraft>(text); }

json::Read<StrategyStateDraft> parse_strategy_draft(std::string_view text) {
  return json::read<StrategyStateDraft>(text);
}

}  // namespace orvane::copilot
