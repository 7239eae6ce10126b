// One entry of the summary usage ledger `summary-usage.jsonl`: a model request, who
// served it, its tokens and cost. Entries are closed records: an unknown key means the
// line is not ours (or was damaged) and it stays out of the totals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::summarize::summary_usage {

struct UsageRecord {
  std::string operation = "summary";
  std::string timestamp;  // as the ledger wrote it
  std::string provider;
  std::string model;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<double> cost_usd;
  std::string cost_source;  // "reported", "unavailable", "local" ...

  static const json::Record<UsageRecord>& json_record();
  bool operator==(const UsageRecord&) const = default;
};

json::Read<UsageRecord> parse_usage_line(std::string_view line);

}  // namespace orvane::summarize::summary_usage
