#include "orvane/knowledge/agent_readiness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "orvane/base/paths.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;

const json::Record<AgentTrustReadiness>& AgentTrustReadiness::json_record() {
  using R = AgentTrustReadiness;
  static const json::Record<R> r{"AgentTrustReadiness",
                                 {
                                     json::required("schema", &R::schema),
                                     json::required("ready", &R::ready),
                                     json::required("qmd_retirement", &R::qmd_retirement),
                                     json::optional("remediation", &R::remediation, json::Write::unless_empty),
                                 }};
  return r;
}

AgentTrustReadiness ready_clean_readiness() { return {1, true, QmdRetirementState::ready_clean, std::nullopt}; }

AgentTrustReadiness blocked_readiness() {
  return {1, false, QmdRetirementState::blocked, std::string(agent_readiness_remediation)};
}

namespace {

// The marker's removal made durable: the data directory opened without following a link
// and flushed.
bool sync_data_dir(const fs::path& data_dir) {
  const storage::policy_fs::Handle dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return false;
  int rc = 0;
  do rc = ::fsync(dir.get());
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

AgentTrustReadiness revalidate_agent_trust_readiness_from_strict_config(const QmdGuardOptions& options) {
  auto config = config::Config::load_strict_from(config::Config::config_path());
  if (!config) return blocked_readiness();
  const fs::path data_dir = base::data_dir();
  const std::optional<std::string_view> configured =
      config->search.qmd_collection ? std::optional<std::string_view>(*config->search.qmd_collection) : std::nullopt;
  const QmdPersistenceStatus status =
      probe_and_retire_qmd_persistence(*config, data_dir / qmd_mirror_name, data_dir, configured, options);
  const fs::path marker = data_dir / qmd_retirement_marker_name;
  if (!status.failure) {
    if (::unlink(marker.c_str()) != 0) return errno == ENOENT ? ready_clean_readiness() : blocked_readiness();
    return sync_data_dir(data_dir) ? ready_clean_readiness() : blocked_readiness();
  }
  // Left for the next revalidation (and the desktop) to see; its own failure changes nothing.
  (void)write_qmd_retirement_marker(data_dir);
  // qmd did not answer and nothing local shows QMD persistence ever existed.
  if (status.registry_unconfirmed && !status.persistence_evidence) return ready_clean_readiness();
  return blocked_readiness();
}

}  // namespace orvane::knowledge
