#include "orvane/desktop_state/insertion_outcome.hpp"

#include <array>

namespace orvane::desktop_state::text_insertion {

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

InsertionOutcome copied_outcome(std::optional<TargetContext> target, std::string_view message) {
  InsertionOutcome outcome;
  outcome.outcome = InsertionResult::copied;
  outcome.method = InsertionMethod::clipboard_only;
  outcome.verified = true;
  outcome.message = std::string(message);
  outcome.target = std::move(target);
  return outcome;
}

InsertionOutcome nothing_to_insert(std::optional<TargetContext> target) {
  InsertionOutcome outcome;
  outcome.message = "Dictation produced no text to insert.";
  outcome.target = std::move(target);
  return outcome;
}

}  // namespace orvane::desktop_state::text_insertion
