// The background deliveries of finished meetings: each job is one webhook and one
// meeting, with the pending record that is removed once its outcome is logged.
#pragma once

#include <optional>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/pending.hpp"

namespace orvane::events_automations {

struct DeliveryJob {
  config::WebhookConfig webhook;
  ReadyMeeting meeting;
  std::optional<PendingClaim> claim;  // none when the record could not be written
};

// Sends the jobs in order on a thread of their own, counted for `wait_for_deliveries`.
// A thread that cannot start leaves its pending records for a later run.
void start_deliveries(const config::Config& config, std::vector<DeliveryJob> jobs, const Schedule& schedule);

}  // namespace orvane::events_automations
