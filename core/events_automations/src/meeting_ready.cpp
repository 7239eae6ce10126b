// The finished-meeting notice: its event, the conditions, the pending records, and the
// delivery threads, which this process keeps count of so it can wait for them before
// it exits.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/base/util/never_destroyed.hpp"
#include "orvane/events/log.hpp"
#include "orvane/events_automations/conditions.hpp"
#include "orvane/events_automations/delivery.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "delivery_threads.hpp"

namespace orvane::events_automations {

namespace fs = std::filesystem;
namespace diag = whisper_guard::diag;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view diag_target = "orvane_core::automations";
// Room per webhook, beyond its attempts and pauses, for the secret, the payload and the log.
constexpr std::chrono::seconds per_webhook_slack{5};

// The delivery threads still running and the latest moment their schedules allow
// them, for `wait_for_deliveries`. Each also runs under a late thread's ticket for that
// moment, so the program's end waits for it as long (base/util/late_threads.hpp).
class DeliveryThreads {
 public:
  static DeliveryThreads& instance() {
    // Never destroyed: a thread the program's end stopped waiting for may still report.
    static base::util::NeverDestroyed<DeliveryThreads> threads;
    return *threads;
  }

  void started(SteadyClock::time_point deadline) {
    std::lock_guard lock(mutex_);
    ++count_;
    latest_ = std::max(latest_, deadline);
  }
  void ended() {
    std::lock_guard lock(mutex_);
    --count_;
    ended_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    while (count_ > 0 && SteadyClock::now() < latest_) ended_.wait_until(lock, latest_);
    return count_ == 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t count_ = 0;
  SteadyClock::time_point latest_{};
};

// The longest a thread can take over `enabled` webhooks on `schedule`.
SteadyClock::duration bound_of(std::size_t enabled, const Schedule& schedule) {
  SteadyClock::duration one = schedule.timeout * static_cast<std::int64_t>(schedule.pauses.size() + 1) + per_webhook_slack;
  for (const auto pause : schedule.pauses) one += pause;
  return one * static_cast<std::int64_t>(enabled);
}

// Each attempt written into the job's pending record as it starts and ends, so a run
// stopped meanwhile is logged with the requests the receiver may have had.
AttemptWatch watch_of(DeliveryJob& job) {
  if (!job.claim) return {};
  PendingClaim* claim = &*job.claim;
  const auto noted = [webhook = job.webhook.id](const std::expected<void, AutomationError>& saved) {
    if (!saved)
      diag::emit(diag::Level::Warn, diag_target, "meeting.ready: attempt not recorded",
                 {{"webhook", diag::quoted(webhook)}, {"error", diag::quoted(saved.error().text())}});
  };
  const auto earlier = claim->record().attempts.size();
  return AttemptWatch{[claim, noted] { noted(claim->attempt_started()); },
                      [claim, noted](std::string outcome) { noted(claim->attempt_ended(std::move(outcome))); },
                      static_cast<std::uint32_t>(std::min<std::size_t>(earlier, UINT32_MAX))};
}

void deliver_all(const config::Config& config, std::vector<DeliveryJob>& jobs, const Schedule& schedule) {
  const fs::path dir = automations_dir();
  for (auto& job : jobs) {
    const auto& webhook = job.webhook;
    const auto outcome =
        send_to(dir, webhook, job.meeting, config, false, schedule.pauses, schedule.timeout, watch_of(job));
    if (outcome.kind == SendOutcome::Kind::Sent) {
      diag::emit(diag::Level::Info, diag_target, "meeting.ready delivered",
                 {{"webhook", diag::quoted(webhook.id)},
                  {"status", outcome.delivery->status ? std::to_string(*outcome.delivery->status) : "none"}});
    } else if (outcome.kind == SendOutcome::Kind::Failed) {
      diag::emit(diag::Level::Warn, diag_target, "meeting.ready delivery failed",
                 {{"webhook", diag::quoted(webhook.id)},
                  {"error", diag::quoted(outcome.delivery->error.value_or(""))}});
    }
    if (job.claim) job.claim->finish();
  }
}

// The pending record of each enabled webhook this revision has not reached yet, written
// before any attempt. A webhook whose record another process holds is being sent there.
std::vector<DeliveryJob> claim_deliveries(const config::Config& config, const ReadyMeeting& meeting) {
  const fs::path dir = automations_dir();
  const auto log = events::automations::read_deliveries(dir);
  std::vector<DeliveryJob> jobs;
  for (const auto& webhook : config.automations.webhooks) {
    if (!webhook.enabled) continue;
    if (events::automations::already_delivered(log, webhook.id, meeting.id, meeting.revision)) continue;
    PendingDelivery record{webhook.id,          meeting.id, meeting.revision, meeting.frontmatter.title,
                           meeting.path.string(), base::timefmt::to_local(base::timefmt::Clock::now())};
    auto claim = PendingClaim::start(dir, std::move(record));
    if (!claim) {
      // Sent all the same: only a process killed meanwhile would lose it.
      diag::emit(diag::Level::Warn, diag_target, "meeting.ready: pending delivery not recorded",
                 {{"webhook", diag::quoted(webhook.id)}, {"error", diag::quoted(claim.error().text())}});
      jobs.push_back({webhook, meeting, std::nullopt});
    } else if (*claim) {
      jobs.push_back({webhook, meeting, std::move(**claim)});
    }
  }
  return jobs;
}

}  // namespace

void on_meeting_ready(const config::Config& config, const fs::path& note, const Schedule& schedule) {
  // The event and the webhooks name the meeting by an id its note alone holds, which the
  // note carries once webhooks are given it.
  auto meeting = ReadyMeeting::read(note);
  if (meeting) meeting = with_own_id(config.output_dir, std::move(*meeting), !config.automations.webhooks.empty());
  if (!meeting) {
    diag::emit(diag::Level::Warn, diag_target, "meeting.ready: cannot read the finished note",
               {{"error", diag::quoted(meeting.error().text())}});
    return;
  }
  const bool restricted = meeting->restricted();
  events::append_event(events::MeetingReady{base::text::to_valid_utf8(note.string()), meeting->id,
                                            restricted ? std::string() : meeting->frontmatter.title, restricted});

  if (std::ranges::none_of(config.automations.webhooks, &config::WebhookConfig::enabled)) return;
  if (auto skip = check_conditions(*meeting, config.automations)) {
    diag::emit(diag::Level::Info, diag_target, "meeting.ready: not sent",
               {{"meeting", diag::quoted(meeting->id)}, {"reason", diag::quoted(skip->text())}});
    return;
  }

  start_deliveries(config, claim_deliveries(config, *meeting), schedule);
}

void start_deliveries(const config::Config& config, std::vector<DeliveryJob> jobs, const Schedule& schedule) {
  if (jobs.empty()) return;
  auto& threads = DeliveryThreads::instance();
  const std::string meeting_id = jobs.front().meeting.id;
  const auto bound = SteadyClock::now() + bound_of(jobs.size(), schedule);
  threads.started(bound);
  try {
    base::util::late_threads::start(
        [config, jobs = std::move(jobs), schedule, &threads]() mutable {
          try {
            deliver_all(config, jobs, schedule);
          } catch (const std::exception& e) {
            diag::emit(diag::Level::Warn, diag_target, "meeting.ready delivery failed",
                       {{"error", diag::quoted(e.what())}});
          }
          threads.ended();
        },
        bound);
  } catch (const std::system_error& e) {
    threads.ended();
    diag::emit(diag::Level::Warn, diag_target, "meeting.ready: delivery thread not started",
               {{"meeting", diag::quoted(meeting_id)}, {"error", diag::quoted(e.what())}});
  }
}

bool wait_for_deliveries() { return DeliveryThreads::instance().wait(); }

}  // namespace orvane::events_automations
