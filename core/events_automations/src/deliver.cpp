// Signed posts to one webhook, the retry schedule, and the delivery log entry of each.
#include "orvane/events_automations/delivery.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/http/client.hpp"
#include "orvane/events_automations/address.hpp"
#include "orvane/events_automations/secrets.hpp"
#include "orvane/events_automations/signing.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "webhook_host.hpp"

#ifndef PELLUM_VERSION
#error "PELLUM_VERSION must come from the build"
#endif

namespace orvane::events_automations {

namespace fs = std::filesystem;
namespace diag = whisper_guard::diag;
using namespace std::chrono_literals;

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The client's own words name the address in full at times; what is kept of them is
// its fixed summary and the host alone.
std::string describe(const http::HttpError& failure, std::string_view host) {
  const std::string text = failure.text();
  std::string_view summary = text;
  if (auto colon = summary.find(": "); colon != std::string_view::npos) summary = summary.substr(0, colon);
  if (failure.kind() == http::FailureKind::Timeout) summary = "Timeout was reached";
  if (host.empty()) return std::string(summary);
  return fmt::format("{} ({})", summary, host);
}

bool worth_retrying(const DeliverResult& attempt) {
  if (!attempt.status) return true;
  return *attempt.status == 429 || *attempt.status >= 500;
}

}  // namespace

Schedule meeting_schedule() { return Schedule{{2s, 10s}, request_timeout}; }

DeliverResult deliver(const config::WebhookConfig& webhook, std::string_view secret, std::string_view body,
                      std::span<const std::chrono::milliseconds> pauses, std::chrono::milliseconds timeout,
                      const AttemptWatch& watch) {
  if (auto refused = validate_url(webhook.url)) return DeliverResult{std::nullopt, 0, std::move(*refused)};
  auto id = new_delivery_id();
  if (!id) return DeliverResult{std::nullopt, 0, std::move(id.error().message)};
  // Checked trimmed, so posted trimmed: stray white space would make the client refuse it.
  const std::string url(base::text::trim_white_space(webhook.url));
  const std::string host = webhook_host(url);
  const http::Limits limits{timeout, answer_cap};

  DeliverResult result;
  for (;;) {
    const std::int64_t timestamp = unix_now();
    // Never sent unsigned: a receiver that checks would refuse it, one that does not
    // would take it from anyone.
    auto signed_with = signature(secret, timestamp, body);
    if (!signed_with) {
      result.status.reset();
      result.error = std::move(signed_with.error().message);
      return result;
    }
    const http::HeaderTable headers = {{"Content-Type", "application/json"},
                                       {"User-Agent", std::string("Pellum/") + PELLUM_VERSION},
                                       {"X-Pellum-Event", "meeting.ready"},
                                       {"X-Pellum-Delivery", *id},
                                       {"X-Pellum-Timestamp", std::to_string(timestamp)},
                                       {"X-Pellum-Signature", std::move(*signed_with)}};
    if (watch.starting) watch.starting();
    auto answer = http::post(url, headers, body, limits);
    if (result.attempts < std::numeric_limits<std::uint32_t>::max()) ++result.attempts;
    if (!answer) {
      result.status.reset();
      result.error = describe(answer.error(), host);
    } else {
      result.status = answer->status;
      if (answer->status >= 200 && answer->status <= 299)
        result.error.reset();
      else
        result.error = fmt::format("HTTP {}", answer->status);
    }
    if (watch.ended) watch.ended(result.error ? *result.error : fmt::format("HTTP {}", result.status.value_or(0)));
    if (!worth_retrying(result) || result.attempts > pauses.size()) return result;
    // sleep_for resumes after a signal for the time that is left.
    if (const auto pause = pauses[result.attempts - 1]; pause > 0ms) std::this_thread::sleep_for(pause);
  }
}

SendOutcome send_to(const fs::path& dir, const config::WebhookConfig& webhook, const ReadyMeeting& meeting,
                    const config::Config& config, bool test, std::span<const std::chrono::milliseconds> pauses,
                    std::chrono::milliseconds timeout, const AttemptWatch& watch) {
  if (!test) {
    if (!webhook.enabled) return SendOutcome{SendOutcome::Kind::Disabled, std::nullopt};
    if (events::automations::already_delivered(events::automations::read_deliveries(dir), webhook.id, meeting.id,
                                               meeting.revision))
      return SendOutcome{SendOutcome::Kind::AlreadySent, std::nullopt};
  }
  const std::string body =
      build_payload(meeting, config, test).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  DeliverResult result;
  if (auto secret = secret_for(dir, webhook))
    result = deliver(webhook, *secret, body, pauses, timeout, watch);
  else
    result = DeliverResult{std::nullopt, 0, std::move(secret.error().message)};

  Delivery delivery;
  delivery.webhook_id = webhook.id;
  delivery.meeting_id = meeting.id;
  delivery.revision = meeting.revision;
  delivery.meeting_title = meeting.frontmatter.title;
  delivery.at = base::timefmt::to_local(base::timefmt::Clock::now());
  delivery.test = test;
  delivery.status = result.status;
  delivery.ok = !result.error.has_value();
  delivery.attempts = result.attempts + std::min(watch.earlier, UINT32_MAX - result.attempts);
  delivery.error = std::move(result.error);
  // A webhook whose secret is in the environment may find no automations folder yet.
  std::expected<void, AutomationError> logged = ensure_private_dir(dir);
  if (logged) {
    if (auto recorded = events::automations::record_delivery(dir, delivery); !recorded)
      logged = automation_error(recorded.error().text());
  }
  if (!logged)
    diag::emit(diag::Level::Warn, "orvane_core::automations", "webhook delivery log not written",
               {{"webhook", diag::quoted(webhook.id)}, {"error", diag::quoted(logged.error().text())}});
  const auto kind = delivery.ok ? SendOutcome::Kind::Sent : SendOutcome::Kind::Failed;
  return SendOutcome{kind, std::move(delivery)};
}

std::vector<std::pair<config::WebhookConfig, SendOutcome>> send_test(const config::Config& config,
                                                                     const ReadyMeeting& meeting,
                                                                     std::optional<std::string_view> webhook_id) {
  const fs::path dir = automations_dir();
  std::vector<std::pair<config::WebhookConfig, SendOutcome>> out;
  for (const auto& webhook : config.automations.webhooks) {
    if (webhook_id && webhook.id != *webhook_id) continue;
    out.emplace_back(webhook, send_to(dir, webhook, meeting, config, true, {}));
  }
  return out;
}

}  // namespace orvane::events_automations
