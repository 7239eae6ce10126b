#include "orvane/desktop/insertion_outcome.hpp"

#include <array>

namespace orvane::desktop::text_insertion {

const json::Record<TargetContext>& TargetContext::json_record() {
  static const json::Record<TargetContext> r{"TargetContext",
                                             {json::required("platform", &TargetContext::platform),
                                              json::optional("appName", &TargetContext::app_name),
                                              json::optional("bundleId", &TargetContext::bundle_id),
                                              json::optional("processId", &TargetContext::process_id)}};
  return r;
}

std::string_view remote_clipboard_name(RemoteClipboardStatus status) {
  static constexpr std::array<std::string_view, 4> names = {"sent", "disabled", "not_found", "unavailable"};
  return names[static_cast<std::size_t>(status)];
}

InsertionOutcome insertion_failed_message(std::optional<TargetContext> target, std::string diagnostic) {
  InsertionOutcome outcome;
  outcome.outcome = InsertionResult::failed;
  outcome.method = InsertionMethod::clipboard_only;
  outcome.diagnostic = std::move(diagnostic);
  outcome.target = std::move(target);
  outcome.message = std::string(could_not_insert_or_copy);
  return outcome;
}

InsertionDelivery insertion_delivery(const InsertionOutcome& outcome, bool remote_target) {
  switch (outcome.outcome) {
    case InsertionResult::typed:
    case InsertionResult::pasted:
      return outcome.verified ? InsertionDelivery::inserted : InsertionDelivery::requested;
    case InsertionResult::failed:
      return InsertionDelivery::none;
    case InsertionResult::copied:
    case InsertionResult::blocked:
      break;
  }
  if (!remote_target) return InsertionDelivery::clipboard;
  return outcome.remote_clipboard == RemoteClipboardStatus::sent ? InsertionDelivery::remote_clipboard_sent
                                                                 : InsertionDelivery::local_only;
}

}  // namespace orvane::desktop::text_insertion
