// A meeting summarized by an AI agent program: the input is cut into bounded source
// chunks, the agent summarizes each one (map), partial summaries are folded together
// by synthesis runs until one remains (reduce), all within one call budget and one
// wall-clock budget. All or nothing: a failure says how far the run got and publishes
// nothing.
#pragma once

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
#include "orvane/summarize/agent_runner.hpp"
#include "orvane/note/structured_summary.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/summary_context.hpp"

namespace orvane::summarize {

// Seconds into the recording that a screenshot's file name says it was taken.
using ElapsedSecs = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

struct AgentSummaryInput {
  std::string_view transcript;
  std::optional<std::string_view> user_notes;
  std::span<const std::filesystem::path> screenshots;
  const config::Config& config;
  const PromptContext& context;
  const SummaryTemplate* summary_template = nullptr;
  ElapsedSecs elapsed_secs;  // none: no screenshot names a time
};

SummaryResult<std::pair<note::StructuredSummary, SummaryCoverage>> map_reduce_summary(const AgentSummaryInput& input,
                                                                                std::string agent);

// Pieces of at most `max_bytes`, ending after a line feed when the window holds one,
// never inside a character; concatenated they give the text back.
std::vector<std::string_view> split_at_line_boundaries(std::string_view text, std::size_t max_bytes);
std::optional<std::uint64_t> last_transcript_timestamp(std::string_view text);
// At most `count` elements, evenly spaced, first and last kept.
std::vector<std::filesystem::path> sample_evenly(std::span<const std::filesystem::path> items, std::size_t count);
std::vector<std::string> screenshot_time_labels(std::span<const std::filesystem::path> screenshots,
                                                const ElapsedSecs& elapsed_secs);

}  // namespace orvane::summarize
