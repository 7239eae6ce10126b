#include "orvane/summarize/notes_gateway.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/cloud/json_post.hpp"
#include "orvane/cloud/notes_ledger.hpp"
#include "orvane/cloud/sync_settings.hpp"

namespace orvane::summarize::cloud_notes {
namespace {

using Kind = GatewayError::Kind;

struct SessionSlot {
  std::mutex lock;
  std::optional<GatewaySession> session;
};

SessionSlot& slot() {
  static SessionSlot instance;
  return instance;
}

std::optional<std::string> trimmed_string(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string text(base::text::trim_white_space(base::text::to_valid_utf8(found->get<std::string>())));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> retry_after(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto found = answer.find("retry_after_s");
  if (found == answer.end() || !found->is_number()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const double value = std::max(0.0, found->get<double>());
  if (!std::isfinite(value) || value >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::ceil(value));
}

std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) at += base::text::decode(text, at).size;
  return std::string(text.substr(0, at));
}

bool opted_in(const cloud::cloud_sync::CloudSettings& settings) {
  return settings.ai_notes && settings.ai_notes_consent == cloud::cloud_sync::current_ai_notes_consent;
}

}  // namespace

std::string_view GatewayError::code() const {
  switch (kind) {
    case Kind::NotConfigured: return "summary.not_configured";
    case Kind::SignedOut: return "cloud.notes_signed_out";
    case Kind::Busy: return "cloud.notes_busy";
    case Kind::Unavailable: return "cloud.notes_unavailable";
    case Kind::TooLong: return "cloud.notes_too_long";
    case Kind::Failed:
    case Kind::UnusableAnswer: return "cloud.notes_failed";
    case Kind::TimedOut: return "cloud.notes_timeout";
    case Kind::Offline: return "cloud.notes_offline";
  }
  return "cloud.notes_failed";
}

std::string GatewayError::detail() const {
  if (kind == Kind::Busy && retry_after_secs) return fmt::format("{}; retry after {} s", code(), *retry_after_secs);
  if (kind == Kind::Failed) return status ? fmt::format("status {}: {}", *status, message) : message;
  return std::string(code());
}

summarize::SummaryFailure GatewayError::failure() const {
  return summarize::SummaryFailure::make(code(), kind == Kind::Failed ? status : std::nullopt, detail());
}

bool GatewaySession::install(GatewaySession session) {
  SessionSlot& s = slot();
  const std::lock_guard guard(s.lock);
  if (s.session) return false;
  s.session = std::move(session);
  return true;
}

std::optional<GatewaySession> GatewaySession::current() {
  SessionSlot& s = slot();
  const std::lock_guard guard(s.lock);
  return s.session;
}

ScopedGatewaySessionForTests::ScopedGatewaySessionForTests(std::optional<GatewaySession> session) {
  SessionSlot& s = slot();
  const std::lock_guard guard(s.lock);
  previous_ = std::exchange(s.session, std::move(session));
}

ScopedGatewaySessionForTests::~ScopedGatewaySessionForTests() {
  SessionSlot& s = slot();
  const std::lock_guard guard(s.lock);
  s.session = std::move(previous_);
}

std::expected<GatewayAnswer, GatewayError> classify(std::uint16_t status, const nlohmann::json& answer) {
  if (status == 200) {
    std::optional<std::string> notes = trimmed_string(answer, "notes");
    if (!notes) return std::unexpected(GatewayError::of(Kind::UnusableAnswer));
    std::optional<std::string> model;
    if (answer.contains("usage")) model = trimmed_string(answer["usage"], "model");
    return GatewayAnswer{std::move(*notes), trimmed_string(answer, "title"), std::move(model)};
  }
  const std::optional<std::uint64_t> wait = retry_after(answer);
  std::string error;
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) error = answer["error"];
  if (status == 401 || error == "auth.invalid" || error == "auth.required") return std::unexpected(GatewayError::of(Kind::SignedOut));
  if (error == "user.blocked" || error == "gateway.disabled" || error == "feature.disabled")
    return std::unexpected(GatewayError::of(Kind::Unavailable));
  if (error == "quota.in_flight" || error == "quota.rate_limited") return std::unexpected(GatewayError::busy(wait));
  if (error == "request.too_large" || status == 413) return std::unexpected(GatewayError::of(Kind::TooLong));
  if (status == 429) return std::unexpected(GatewayError::busy(wait));
  if (status == 503) return std::unexpected(GatewayError::of(Kind::Unavailable));
  const std::string message = error.empty() ? std::string("unrecognized answer") : first_chars(base::text::to_valid_utf8(error), 40);
  return std::unexpected(GatewayError::failed(message, status));
}

std::expected<GatewayAnswer, GatewayError> PellumAi::write(const GatewayRequest& request) const {
  if (ledger_dir && !opted_in(cloud::cloud_sync::load_settings(*ledger_dir))) {
    return std::unexpected(GatewayError::of(Kind::NotConfigured));
  }
  if (!access_token) return std::unexpected(GatewayError::of(Kind::SignedOut));
  auto token = access_token();
  if (!token) return std::unexpected(std::move(token.error()));
  nlohmann::json body = {{"transcript", request.transcript}, {"language", request.language}, {"title", true}};
  if (!request.context.empty()) body["context"] = request.context;
  auto answer = cloud::cloud_sync::post_json(endpoint.base_url + "/functions/v1/notes", body,
                                      {{"apikey", endpoint.publishable_key}, {"Authorization", "Bearer " + *token}},
                                      timeout);
  if (!answer) {
    switch (answer.error().kind()) {
      case http::FailureKind::Offline: return std::unexpected(GatewayError::of(Kind::Offline));
      case http::FailureKind::Timeout: return std::unexpected(GatewayError::of(Kind::TimedOut));
      case http::FailureKind::Other: break;
    }
    return std::unexpected(GatewayError::failed("transport", std::nullopt));
  }
  return classify(answer->status, answer->body);
}

void PellumAi::record(const std::optional<GatewayError>& failure) const {
  if (!ledger_dir || (failure && failure->kind == Kind::NotConfigured)) return;
  cloud::cloud_notes::CallOutcome outcome;
  outcome.wrote = !failure;
  if (failure) {
    outcome.code = std::string(failure->code());
    if (failure->kind == Kind::Busy) outcome.retry_after_secs = failure->retry_after_secs;
  }
  (void)record_call(*ledger_dir, base::timefmt::Clock::now(), outcome);
}

}  // namespace orvane::summarize::cloud_notes
