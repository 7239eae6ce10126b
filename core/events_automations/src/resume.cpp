// The deliveries a stopped process left pending: resumed on the usual schedule when
// their note, webhook and conditions still stand; else logged as failed, with why.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "orvane/events/delivery.hpp"
#include "orvane/events_automations/conditions.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/pending.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "delivery_threads.hpp"

namespace orvane::events_automations {

namespace fs = std::filesystem;
namespace diag = whisper_guard::diag;

namespace {

constexpr std::string_view diag_target = "orvane_core::automations";

// What the stopped runs did: nothing reached the receiver when no attempt began, else
// each attempt and how it ended, so every request the receiver got is accounted for.
// `runs` says how many runs stopped; none leaves it unsaid.
std::string stopped_text(const PendingDelivery& pending, std::optional<std::uint32_t> runs) {
  const std::size_t made = pending.attempts.size();
  const std::string stopped = runs ? fmt::format("stopped {} times", *runs) : "stopped";
  if (made == 0) return stopped + " before it was sent";
  std::string text = fmt::format("{} after {} attempt{} (", stopped, made, made == 1 ? "" : "s");
  for (std::size_t i = 0; i < made; ++i)
    text += fmt::format("{}{}: {}", i == 0 ? "" : "; ", i + 1, pending.attempts[i]);
  return text + ")";
}

// A failed line for a delivery that is not resumed, led by what its runs did, so the
// log and `automations list` say what became of it.
void log_unsent(const fs::path& dir, const PendingDelivery& pending, std::string why,
                std::optional<std::uint32_t> runs = std::nullopt) {
  std::string error = stopped_text(pending, runs) + why;
  Delivery delivery;
  delivery.webhook_id = pending.webhook_id;
  delivery.meeting_id = pending.meeting_id;
  delivery.revision = pending.revision;
  delivery.meeting_title = pending.meeting_title;
  delivery.at = base::timefmt::to_local(base::timefmt::Clock::now());
  delivery.attempts = static_cast<std::uint32_t>(std::min<std::size_t>(pending.attempts.size(), UINT32_MAX));
  delivery.error = std::move(error);
  diag::emit(diag::Level::Warn, diag_target, "meeting.ready: interrupted delivery not resumed",
             {{"webhook", diag::quoted(pending.webhook_id)}, {"error", diag::quoted(*delivery.error)}});
  if (auto recorded = events::automations::record_delivery(dir, delivery); !recorded)
    diag::emit(diag::Level::Warn, diag_target, "webhook delivery log not written",
               {{"webhook", diag::quoted(pending.webhook_id)}, {"error", diag::quoted(recorded.error().text())}});
}

const config::WebhookConfig* find_webhook(const config::Config& config, std::string_view id) {
  auto& hooks = config.automations.webhooks;
  auto found = std::ranges::find(hooks, id, &config::WebhookConfig::id);
  return found == hooks.end() ? nullptr : &*found;
}

// The job for one adopted record, or none once the record is dealt with.
std::optional<DeliveryJob> resumable(const fs::path& dir, const config::Config& config, PendingClaim claim) {
  const PendingDelivery& pending = claim.record();
  const auto* webhook = find_webhook(config, pending.webhook_id);
  if (!webhook || !webhook->enabled) {
    // Removed or switched off since: nothing is owed to it.
    diag::emit(diag::Level::Info, diag_target, "meeting.ready: interrupted delivery dropped",
               {{"webhook", diag::quoted(pending.webhook_id)},
                {"reason", diag::quoted(webhook ? "the webhook is off" : "the webhook was removed")}});
    claim.finish();
    return std::nullopt;
  }
  // A note that came to share its id since (a copy made of it) is given one of its own
  // before any is sent, and so has changed; one that only came to carry the id it was
  // left under (an earlier version left it without) has not.
  auto meeting = ReadyMeeting::read(pending.note);
  const std::string left = meeting ? meeting->revision : std::string();
  if (meeting) meeting = with_own_id(config.output_dir, std::move(*meeting));
  if (!meeting || meeting->id != pending.meeting_id ||
      (meeting->revision != pending.revision && left != pending.revision)) {
    log_unsent(dir, pending, "; the note has changed or gone since");
  } else if (auto skip = check_conditions(*meeting, config.automations)) {
    log_unsent(dir, pending, fmt::format("; now not sent: {}", skip->text()));
  } else if (pending.runs >= pending_runs_max) {
    log_unsent(dir, pending, "; not tried again", pending.runs);
  } else if (auto counted = claim.count_run(); !counted) {
    // Without the count, a delivery that keeps stopping its process would run for ever.
    diag::emit(diag::Level::Warn, diag_target, "meeting.ready: interrupted delivery not resumed",
               {{"webhook", diag::quoted(pending.webhook_id)}, {"error", diag::quoted(counted.error().text())}});
    return std::nullopt;
  } else {
    return DeliveryJob{*webhook, std::move(*meeting), std::move(claim)};
  }
  claim.finish();
  return std::nullopt;
}

}  // namespace

void resume_pending_deliveries(const config::Config& config, const Schedule& schedule) {
  const fs::path dir = automations_dir();
  std::vector<DeliveryJob> jobs;
  for (const auto& path : pending_records(dir)) {
    auto claim = PendingClaim::adopt(path);
    if (!claim) continue;
    if (auto job = resumable(dir, config, std::move(*claim))) jobs.push_back(std::move(*job));
  }
  if (!jobs.empty())
    diag::emit(diag::Level::Info, diag_target, "meeting.ready: resuming interrupted deliveries",
               {{"count", std::to_string(jobs.size())}});
  start_deliveries(config, std::move(jobs), schedule);
}

}  // namespace orvane::events_automations
