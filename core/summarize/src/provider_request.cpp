#include "provider_request.hpp"

#include "orvane/http/client.hpp"

#include "orvane/summarize/usage_ledger.hpp"

namespace orvane::summarize {
namespace {

using http::FailureKind;
using http::HttpError;

thread_local std::chrono::milliseconds test_limit{0};

std::string_view code_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::Offline: return "network.offline";
    case FailureKind::Timeout: return "summary.timeout";
    case FailureKind::Other: break;
  }
  return "summary.failed";
}

std::uint16_t low_bits(std::uint64_t value) { return static_cast<std::uint16_t>(value & 0xffffu); }

// The failure an answer of a status below 400 carries in its `error` member, if any.
std::optional<SummaryFailure> error_inside(const nlohmann::json& answer, const nlohmann::json& body) {
  if (!answer.is_object()) return std::nullopt;
  const auto error = answer.find("error");
  if (error == answer.end() || error->is_null()) return std::nullopt;
  std::string message;
  if (const std::optional<std::string> found = provider_error_message(answer)) {
    message = withhold_quoted_message(*found, body);
  }
  std::optional<std::uint16_t> status;
  if (error->is_object()) {
    const auto code = error->find("code");
    if (code != error->end() && code->is_number_unsigned()) status = low_bits(code->get<std::uint64_t>());
    if (code != error->end() && code->is_number_integer() && code->get<std::int64_t>() >= 0)
      status = low_bits(static_cast<std::uint64_t>(code->get<std::int64_t>()));
  }
  return SummaryFailure::make(classify_provider_error(status.value_or(500), message), status, message);
}

std::string status_message(const nlohmann::json& answer, const nlohmann::json& body) {
  const std::optional<std::string> message = provider_error_message(answer);
  return message ? withhold_quoted_message(*message, body) : std::string{};
}

}  // namespace

ScopedRequestTimeLimit::ScopedRequestTimeLimit(std::chrono::milliseconds limit) : previous_(test_limit) {
  test_limit = limit;
}
ScopedRequestTimeLimit::~ScopedRequestTimeLimit() { test_limit = previous_; }

std::chrono::milliseconds request_time_limit(std::chrono::milliseconds standard) {
  return test_limit.count() > 0 ? test_limit : standard;
}

std::expected<nlohmann::json, SummaryFailure> send_provider_request(std::string_view url,
                                                                    const RequestHeaders& headers,
                                                                    const nlohmann::json& body) {
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  http::Limits limits;
  limits.overall = request_time_limit(limits.overall);
  auto exchange = http::post(url, headers, text, limits);
  if (!exchange) return std::unexpected(
        SummaryFailure::make(code_of(exchange.error().kind()), std::nullopt, exchange.error().text()));
  const std::uint16_t status = exchange->status;
  if (status >= 300 && status <= 399)
    return std::unexpected(SummaryFailure::make("summary.redirected", status, "provider redirected the request"));
  if (exchange->body_failure) {
    const HttpError& failure = *exchange->body_failure;
    if (status < 400) return std::unexpected(SummaryFailure::make(code_of(failure.kind()), std::nullopt, failure.text()));
    return std::unexpected(SummaryFailure::make(classify_provider_error(status, ""), status, failure.text()));
  }
  nlohmann::json answer = nlohmann::json::parse(exchange->body, nullptr, false);
  if (answer.is_discarded()) {
    if (status < 400) return std::unexpected(SummaryFailure::make("summary.empty", status, "provider answer was not JSON"));
    return std::unexpected(SummaryFailure::make(classify_provider_error(status, ""), status, ""));
  }
  summary_usage::record_summary_usage(url, body, answer);
  if (status < 400) {
    if (std::optional<SummaryFailure> failure = error_inside(answer, body)) return std::unexpected(std::move(*failure));
    return answer;
  }
  const std::string message = status_message(answer, body);
  return std::unexpected(SummaryFailure::make(classify_provider_error(status, message), status, message));
}

}  // namespace orvane::summarize
