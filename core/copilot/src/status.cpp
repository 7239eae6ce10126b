#include "orvane/copilot/status.hpp"

namespace orvane::copilot {

const json::Record<CopilotHealth>& CopilotHealth::json_record() {
  using H = CopilotHealth;
  static const json::Record<H> r{"CopilotHealth",
                                 {
                                     json::required("state", &H::state),
                                     json::required("provider", &H::provider),
                                     json::required("model", &H::model),
                                     json::defaulted("session_epoch", &H::session_epoch),
                                     json::optional("in_flight_revision", &H::in_flight_revision),
                                     json::optional("latest_evidence_revision", &H::latest_evidence_revision),
                                     json::optional("last_error", &H::last_error),
                                     json::defaulted("policy", &H::policy),
                                     json::required<json::UtcTimeCodec>("updated_ts", &H::updated_ts),
                                 }};
  return r;
}

const json::Record<CopilotSessionStatus>& CopilotSessionStatus::json_record() {
  using S = CopilotSessionStatus;
  static const json::Record<S> r{"CopilotSessionStatus",
                                 {
                                     json::required("active", &S::active),
                                     json::optional("pid", &S::pid),
                                     json::required("goal", &S::goal),
                                     json::required("surface", &S::surface),
                                     json::required("cursor", &S::cursor),
                                     json::optional_defaulted("relay_cursor", &S::relay_cursor,
                                                              json::Write::unless_empty),
                                     json::defaulted("evidence_mode", &S::evidence_mode),
                                     json::required("capture_attachment", &S::capture_attachment),
                                     json::required("provider_selection", &S::provider_selection),
                                     json::optional_defaulted("setup_needed", &S::setup_needed),
                                     json::defaulted("input_mode", &S::input_mode),
                                     json::required("health", &S::health),
                                     json::required<json::UtcTimeCodec>("updated_ts", &S::updated_ts),
                                     // Last, so that arrays of the older 13 fields still read.
                                     json::optional_defaulted("model_locality", &S::model_locality,
                                                              json::Write::unless_empty),
                                 }};
  return r;
}

json::Read<CopilotSessionStatus> parse_session_status(std::string_view text) {
  return json::read<CopilotSessionStatus>(text);
}

}  // namespace orvane::copilot
