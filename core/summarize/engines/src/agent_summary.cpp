#include "orvane/summarize/agent_summary.hpp"

namespace orvane::summarize {

std::optional<std::string> detect_agent_cli() { return std::nullopt; }
std::string resolve_agent_command(std::string_view command) { return std::string(command); }
SummaryResult<std::pair<StructuredSummary, SummaryCoverage>> map_reduce_summary(const AgentSummaryInput&, std::string) {
  return std::unexpected(PlainError{"agent summaries are not built yet"});
}

}  // namespace orvane::summarize
