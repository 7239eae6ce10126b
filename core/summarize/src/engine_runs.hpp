// The engines the orchestration runs itself rather than through one client call:
// Claude (chunk answers merged by one combine request), the OpenAI-compatible engine
// (the whole meeting first, then chunks merged in bounded passes) and the on-device
// model (chunk answers one after another).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/provider_clients.hpp"

namespace orvane::summarize {

struct RunInput {
  std::string_view model_input;
  std::span<const std::filesystem::path> screenshots;
  const SummaryInputs& inputs;
  std::uint64_t transcript_bytes = 0;
  std::uint64_t notes_bytes = 0;
};

using RunResult = SummaryResult<std::pair<note::StructuredSummary, std::optional<SummaryCoverage>>>;

RunResult run_claude(const RunInput& input);
RunResult run_openai_compatible(const RunInput& input);
RunResult run_on_device(const RunInput& input);

}  // namespace orvane::summarize
