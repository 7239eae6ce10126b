#include "app/meeting_rules.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/policy.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"

namespace orvane::cli {

CliResult<> authorize_restricted_override(bool requested, std::string_view surface) {
  if (!requested) return {};
  if (!restricted_policy_allows())
    return std::unexpected(
        CliError(fmt::format("restricted meeting access is unavailable in this assistant session ({})", surface)));
  if (auto appended = events::append_event_strict(events::SensitivityOverride{std::string(surface), std::nullopt});
      !appended)
    err(fmt::format("WARN: could not record sensitivity.override event: {}\n", appended.error().text()));
  return {};
}

CliResult<> reauthorize_meeting_snapshot(const search::AuthorizedMeetingSnapshot& snapshot, const Config& config) {
  if (snapshot.reauthorize_exact(config, restricted_policy_allows())) return {};
  return std::unexpected(CliError("meeting changed or became unavailable under the active assistant policy"));
}

}  // namespace orvane::cli
