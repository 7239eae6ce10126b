#include "commands/agent_readiness.hpp"

#include <fmt/format.h>

#include "app/output.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {

CliResult<> cmd_agent_readiness(bool json, const std::optional<knowledge::AgentTrustReadiness>& readiness) {
  const knowledge::AgentTrustReadiness record = readiness.value_or(knowledge::blocked_readiness());
  if (json) return out(json::write(record).dump() + "\n");
  if (record.ready) {
    const std::string_view state =
        record.qmd_retirement == knowledge::QmdRetirementState::ready_clean ? "ReadyClean" : "Blocked";
    return out(fmt::format("Agent readiness: ready ({})\n", state));
  }
  return out(fmt::format("Agent readiness: blocked\n{}\n",
                         record.remediation.value_or(std::string(knowledge::agent_readiness_remediation))));
}

}  // namespace orvane::cli_app
