// Summaries through an AI agent program the user already has installed: finding one,
// and the chunked map/reduce run that has it summarize a meeting within one call budget
// and one wall-clock budget.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/config/config.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/structured_summary.hpp"
#include "orvane/summarize/summary_context.hpp"

namespace orvane::summarize {

// The resolved command of the first installed agent, or none; remembered per process.
std::optional<std::string> detect_agent_cli();
std::string resolve_agent_command(std::string_view command);

struct AgentSummaryInput {
  std::string_view transcript;
  std::optional<std::string_view> user_notes;
  std::span<const std::filesystem::path> screenshots;
  const Config& config;
  const PromptContext& context;
  const SummaryTemplate* summary_template = nullptr;
};

// The summary with its coverage, or an AgentCoverageError saying how far it got.
SummaryResult<std::pair<StructuredSummary, SummaryCoverage>> map_reduce_summary(const AgentSummaryInput& input,
                                                                                std::string agent);

}  // namespace orvane::summarize
