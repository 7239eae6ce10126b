// The summary usage ledger `summary-usage.jsonl`, beside the configuration file: one
// line per model answer that was JSON (provider, model, tokens, reported cost), appended
// best effort, and the report that sums it up for the desktop's usage view. Recording
// never fails the request it describes; the file only grows, and stops at 4 MiB.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/summarize/usage.hpp"

namespace orvane::summarize::summary_usage {

inline constexpr std::uint64_t append_limit = 4'192'256;  // 4 MiB less 2 KiB
inline constexpr std::uint64_t report_limit = 4'194'304;  // 4 MiB

std::filesystem::path log_path();

// Of the first 160 characters, ASCII letters, digits and "-_.:/" only.
std::string sanitize_model(std::string_view model);

UsageRecord usage_from_response(std::string_view url, const nlohmann::json& request, const nlohmann::json& answer);

void record_summary_usage(std::string_view url, const nlohmann::json& request, const nlohmann::json& answer);
void record_dictation_usage(std::string_view url, const nlohmann::json& request, const nlohmann::json& answer);

// Appends one record as one line; the reason when nothing was written. A full file is
// not a failure (nothing is written).
std::expected<void, IoError> append_record(const std::filesystem::path& path, const UsageRecord& record);

struct UsageGroup {
  std::string operation;
  std::string provider;
  std::string model;
  std::uint64_t requests = 0;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<double> reported_cost_usd;
  std::uint64_t unknown_cost_requests = 0;
  std::uint64_t local_requests = 0;
};

struct UsageReport {
  std::string scope;
  bool tracking_full = false;
  std::string tracking_notice;
  std::uint64_t requests = 0;
  std::optional<double> reported_cost_usd;
  std::uint64_t unknown_cost_requests = 0;
  std::uint64_t local_requests = 0;
  std::vector<UsageGroup> groups;
  std::vector<UsageRecord> latest;  // the last 30, newest first
};

std::expected<UsageReport, IoError> report();
std::expected<UsageReport, IoError> report_at(const std::filesystem::path& path);

nlohmann::ordered_json to_json(const UsageRecord& record);
nlohmann::ordered_json to_json(const UsageReport& report);

}  // namespace orvane::summarize::summary_usage
