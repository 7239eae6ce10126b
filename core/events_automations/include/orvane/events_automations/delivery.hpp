// Posting the meeting-ready document to the user's webhooks: one signed request per
// attempt, retried on a fixed schedule when the endpoint is down or busy, every outcome
// in the delivery log. A finished meeting is sent on a thread of its own; a program
// that started such threads waits for them (within their schedules) before it exits,
// so a delivery still retrying is not lost with the process; one whose process is
// killed stays pending and the next processing run resumes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/events/delivery.hpp"
#include "orvane/events_automations/payload.hpp"

namespace orvane::events_automations {

using events::automations::Delivery;

// Each request's overall limit, and how much of an answer is taken (its body is not
// read: only the status matters).
inline constexpr std::chrono::milliseconds request_timeout{10'000};
inline constexpr std::size_t answer_cap = 16 * 1024;

using Pauses = std::vector<std::chrono::milliseconds>;

// The waits between attempts and each attempt's limit. A finished meeting's deliveries
// wait 2 s then 10 s (three attempts); a test delivery tries once.
struct Schedule {
  Pauses pauses;
  std::chrono::milliseconds timeout = request_timeout;
};
Schedule meeting_schedule();

// Of the last attempt: `status` none when it got no HTTP answer or none was made;
// `error` none exactly when it was answered 2xx.
struct DeliverResult {
  std::optional<std::uint16_t> status;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;
  bool operator==(const DeliverResult&) const = default;
};

// Told of each attempt as it starts and as it ends, with its outcome ("HTTP 500", the
// transport's summary), so a process stopped meanwhile leaves a trace of what the
// receiver may have got. `earlier` counts the attempts of runs that stopped before this
// one; the logged count includes them.
struct AttemptWatch {
  std::function<void()> starting;
  std::function<void(std::string outcome)> ended;
  std::uint32_t earlier = 0;
};

// One delivery to one webhook: the address checked, then attempts until an answer
// that is not worth retrying (2xx, 3xx, 4xx but 429) or the pauses run out. Error
// texts never hold the address beyond its host: the address is a bearer secret.
DeliverResult deliver(const config::WebhookConfig& webhook, std::string_view secret, std::string_view body,
                      std::span<const std::chrono::milliseconds> pauses,
                      std::chrono::milliseconds timeout = request_timeout, const AttemptWatch& watch = {});

struct SendOutcome {
  enum class Kind { Sent, Failed, AlreadySent, Disabled };
  Kind kind = Kind::Disabled;
  // The record written to the log, for `Sent` and `Failed`.
  std::optional<Delivery> delivery;
};

// One webhook: skipped when disabled or this revision already reached it (tests never
// are), else the payload signed and delivered and the outcome logged in `dir`.
SendOutcome send_to(const std::filesystem::path& dir, const config::WebhookConfig& webhook,
                    const ReadyMeeting& meeting, const config::Config& config, bool test,
                    std::span<const std::chrono::milliseconds> pauses,
                    std::chrono::milliseconds timeout = request_timeout, const AttemptWatch& watch = {});

// A test delivery of `meeting` to the webhook with `webhook_id`, or to every webhook
// when none is given, in settings order, each tried once. Empty when none matched.
std::vector<std::pair<config::WebhookConfig, SendOutcome>> send_test(const config::Config& config,
                                                                     const ReadyMeeting& meeting,
                                                                     std::optional<std::string_view> webhook_id);

// The worker's notice that a note is final: the `meeting.ready` event, then, when a
// webhook is enabled and the conditions pass, a delivery thread for the enabled
// webhooks. Returns at once and never fails; everything is logged.
void on_meeting_ready(const config::Config& config, const std::filesystem::path& note,
                      const Schedule& schedule = meeting_schedule());

// The deliveries a process that stopped before logging them left pending (see
// pending.hpp), resumed in the background on `schedule` when the note is unchanged,
// its webhook still on and the conditions still met; else each is logged as failed,
// with the reason, or dropped when its webhook is gone or off. A delivery another live
// process holds is left to it. Called as a processing run starts.
void resume_pending_deliveries(const config::Config& config, const Schedule& schedule = meeting_schedule());

// Waits until every delivery thread of this process has ended, at most as long as
// their schedules allow; true when none is left. Also done when the program exits.
bool wait_for_deliveries();

}  // namespace orvane::events_automations
