// How a summary run fails: `SummaryFailure` carries a code of the user-error catalogue
// ("summary.…", "network.offline"), the HTTP status it came with and a display-safe
// detail. Runs return `SummaryError`, which is a failure, a plain message that the
// orchestration codes by its text, or an agent run's coverage when it could not publish.
// Also here: the classifier of provider errors, the rule that withholds a provider
// message quoting the request, and the step-log line of one model call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace orvane::summarize {

struct SummaryError;

struct SummaryFailure {
  std::string code;
  std::optional<std::uint16_t> status;
  std::string detail;  // always passed through base::error::safe_detail

  // The detail is made display-safe here.
  static SummaryFailure make(std::string_view code, std::optional<std::uint16_t> status, std::string_view detail);
  // A failure stays as it is; any other error is coded by its display text.
  static SummaryFailure from_error(const SummaryError& error);
  // "code (HTTP 429): detail".
  std::string display() const;
  bool operator==(const SummaryFailure&) const = default;
};

// How much of the input a run that split the meeting into parts covered.
struct SummaryCoverage {
  bool complete = false;
  std::uint64_t transcript_bytes = 0;
  std::uint64_t notes_bytes = 0;
  std::uint64_t source_chunks = 0;
  std::uint64_t completed_chunks = 0;
  std::string detail;

  std::string message() const;
  nlohmann::json to_json() const;
  bool operator==(const SummaryCoverage&) const = default;
};

// An agent run that could not publish, with how far it got.
struct AgentCoverageError {
  SummaryCoverage coverage;
  bool operator==(const AgentCoverageError&) const = default;
};

struct PlainError {
  std::string message;
  bool operator==(const PlainError&) const = default;
};

struct SummaryError {
  std::variant<SummaryFailure, PlainError, AgentCoverageError> value;

  SummaryError(SummaryFailure failure) : value(std::move(failure)) {}
  SummaryError(PlainError plain) : value(std::move(plain)) {}
  SummaryError(AgentCoverageError coverage) : value(std::move(coverage)) {}

  std::string display() const;
  const SummaryFailure* failure() const { return std::get_if<SummaryFailure>(&value); }
  // The failure's code when it is one.
  std::string_view code() const;
  bool operator==(const SummaryError&) const = default;
};

template <class T>
using SummaryResult = std::expected<T, SummaryError>;

// A failure stays as it is; any other error is coded by its display text.
SummaryFailure failure_from_error(const SummaryError& error);

std::string_view classify_provider_error(std::uint16_t status, std::string_view text);
std::string withhold_quoted_message(std::string_view message, const nlohmann::json& request_body);
// `error.message`, else `error` as a string; at most 160 characters.
std::optional<std::string> provider_error_message(const nlohmann::json& answer);
// "rate_limited" or "error".
std::string_view llm_error_outcome(const SummaryError& error);

struct LlmStep {
  std::string model;
  std::string outcome;
  std::uint64_t input_chars = 0;
  std::uint64_t output_chars = 0;
  const nlohmann::json* extra = nullptr;  // its entries are added to the line when it is an object
};

void log_llm_step(const std::string& step, const std::string& file, std::chrono::steady_clock::time_point started,
                  const LlmStep& record);

}  // namespace orvane::summarize
