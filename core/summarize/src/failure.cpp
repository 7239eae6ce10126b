// Failure codes of summary runs: building them, reading them from error texts and from
// providers' statuses and messages.
#include "orvane/summarize/failure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "orvane/base/error.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::summarize {
namespace {

constexpr std::string_view withheld_text = "provider message withheld because it quoted the request";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return contains(text, word); });
}

constexpr std::array<std::string_view, 7> credit_words = {"credit",  "balance", "insufficient", "quota",
                                                          "billing", "payment", "spend limit"};
constexpr std::array<std::string_view, 9> size_words = {
    "context length", "context_length",     "context window",    "too long",   "too large",
    "maximum context", "prompt is too long", "reduce the length", "token limit"};
constexpr std::array<std::string_view, 8> missing_model_words = {
    "not found",   "does not exist", "not a valid",   "no endpoints",
    "unavailable", "not available",  "unknown model", "invalid model"};

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) at += base::text::decode(text, at).size;
  return std::string(text.substr(0, at));
}

}  // namespace

SummaryFailure SummaryFailure::make(std::string_view code, std::optional<std::uint16_t> status,
                                    std::string_view detail) {
  return SummaryFailure{std::string(code), status, base::error::safe_detail(detail)};
}

SummaryFailure SummaryFailure::from_error(const SummaryError& error) { return failure_from_error(error); }

std::string SummaryFailure::display() const {
  std::string out = code;
  if (status) out += fmt::format(" (HTTP {})", *status);
  if (!detail.empty()) out.append(": ").append(detail);
  return out;
}

std::string SummaryCoverage::message() const {
  return fmt::format("Agent input coverage: {}. {}/{} source chunks; {} transcript bytes and {} user-note bytes. {}",
                     complete ? "complete" : "incomplete", completed_chunks, source_chunks, transcript_bytes,
                     notes_bytes, detail);
}

nlohmann::json SummaryCoverage::to_json() const {
  return nlohmann::json{{"complete", complete},
                        {"transcript_bytes", transcript_bytes},
                        {"notes_bytes", notes_bytes},
                        {"source_chunks", source_chunks},
                        {"completed_chunks", completed_chunks},
                        {"detail", detail}};
}

std::string SummaryError::display() const {
  if (const auto* failure = std::get_if<SummaryFailure>(&value)) return failure->display();
  if (const auto* plain = std::get_if<PlainError>(&value)) return plain->message;
  return std::get<AgentCoverageError>(value).coverage.message();
}

std::string_view SummaryError::code() const {
  const SummaryFailure* f = failure();
  return f ? std::string_view(f->code) : std::string_view{};
}

SummaryFailure failure_from_error(const SummaryError& error) {
  if (const SummaryFailure* failure = error.failure()) return *failure;
  const std::string text = error.display();
  // A coverage message always reads "incomplete"; its code comes from the failure it
  // carries, or every failed agent run would read as a model out of room.
  const auto* agent = std::get_if<AgentCoverageError>(&error.value);
  const std::string lower = base::text::ascii_lower(agent ? agent->coverage.detail : text);
  std::string_view code = "summary.failed";
  if (contains(lower, "not set") && contains(lower, "key")) {
    code = "summary.key_missing";
  } else if (contains(lower, "output limit") || contains(lower, "incomplete")) {
    code = "summary.model_out_of_room";
  } else if (contains(lower, "timed out") || contains(lower, "timeout")) {
    code = "summary.timeout";
  } else if (contains(lower, "_model is empty") || contains(lower, "base_url is empty")) {
    code = "summary.not_configured";
  }
  return SummaryFailure::make(code, std::nullopt, text);
}

std::string_view classify_provider_error(std::uint16_t status, std::string_view text) {
  const std::string lower = base::text::ascii_lower(text);
  const bool credit = contains_any(lower, credit_words);
  switch (status) {
    case 401: return "summary.key_invalid";
    case 402: return "summary.credits";
    case 403: return credit ? "summary.credits" : "summary.key_invalid";
    case 404: return "summary.model_unavailable";
    case 408:
    case 504:
    case 524: return "summary.timeout";
    case 413: return "summary.too_large";
    case 429: return credit ? "summary.credits" : "summary.rate_limited";
    default: break;
  }
  if (status >= 500 && status <= 599) return "summary.provider_down";
  if (contains_any(lower, size_words)) return "summary.too_large";
  if (contains(lower, "model") && contains_any(lower, missing_model_words)) return "summary.model_unavailable";
  if (credit) return "summary.credits";
  return "summary.request_rejected";
}

std::string withhold_quoted_message(std::string_view message, const nlohmann::json& request_body) {
  const std::string valid = base::text::to_valid_utf8(message);
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < valid.size(); at += base::text::decode(valid, at).size) starts.push_back(at);
  constexpr std::size_t run = 24;
  if (starts.size() < run) return std::string(message);
  const std::string body = request_body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  starts.push_back(valid.size());
  for (std::size_t i = 0; i + run < starts.size(); ++i) {
    if (body.find(std::string_view(valid).substr(starts[i], starts[i + run] - starts[i])) != std::string::npos)
      return std::string(withheld_text);
  }
  return std::string(message);
}

std::optional<std::string> provider_error_message(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto error = answer.find("error");
  if (error == answer.end()) return std::nullopt;
  if (error->is_object()) {
    const auto message = error->find("message");
    if (message != error->end() && message->is_string()) return first_chars(message->get<std::string>(), 160);
  }
  if (error->is_string()) return first_chars(error->get<std::string>(), 160);
  return std::nullopt;
}

std::string_view llm_error_outcome(const SummaryError& error) {
  const std::string lower = base::text::to_lower(error.display());
  for (std::string_view word : {"rate limit", "rate-limited", "rate limited", "429"}) {
    if (contains(lower, word)) return "rate_limited";
  }
  return "error";
}

void log_llm_step(const std::string& step, const std::string& file, std::chrono::steady_clock::time_point started,
                  const LlmStep& record) {
  nlohmann::json fields{{"outcome", record.outcome},
                        {"model", record.model},
                        {"input_chars", record.input_chars},
                        {"output_chars", record.output_chars}};
  if (record.extra && record.extra->is_object()) {
    for (auto& [key, value] : record.extra->items()) fields[key] = value;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now < started ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
  base::logging::log_step(step, file, static_cast<std::uint64_t>(elapsed.count()), std::move(fields));
}

}  // namespace orvane::summarize
