// Whether agents may be given the meeting memory: only when no app-owned `qmd`
// registration or plain-text mirror could outlive a meeting's policy. Answered from the
// strict configuration through the QMD persistence guard, keeping the retirement-pending
// marker in step with the outcome.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/knowledge/qmd_guard.hpp"

namespace orvane::knowledge {

enum class QmdRetirementState { ready_clean, blocked };

inline constexpr std::string_view agent_readiness_remediation =
    "This machine shows a Pellum-owned QMD registration that qmd could not confirm was removed, so agent memory "
    "stays disabled until it can. With the Pellum CLI installed, check that `qmd` runs (`qmd collection list`), "
    "then run `pellum qmd cleanup` and restart Pellum. The desktop app cannot perform this repair on its own yet, "
    "so on a desktop-only install this needs the CLI; if you are seeing this on a machine that never had it, "
    "please report it, because the check should not be firing there at all.";

struct AgentTrustReadiness {
  std::uint32_t schema = 1;
  bool ready = false;
  QmdRetirementState qmd_retirement = QmdRetirementState::blocked;
  std::optional<std::string> remediation;  // only when blocked
  static const json::Record<AgentTrustReadiness>& json_record();
};

AgentTrustReadiness ready_clean_readiness();
AgentTrustReadiness blocked_readiness();

// Never fails: a configuration the strict reader refuses, a lock not obtained or a
// marker that cannot be cleared all give the blocked record. `options` replace the
// guard's deadline and `qmd` in tests.
AgentTrustReadiness revalidate_agent_trust_readiness_from_strict_config(const QmdGuardOptions& options = {});

}  // namespace orvane::knowledge

template <>
struct orvane::json::EnumForms<orvane::knowledge::QmdRetirementState> {
  static constexpr std::array<std::string_view, 2> forms = {"ready-clean", "blocked"};
};
