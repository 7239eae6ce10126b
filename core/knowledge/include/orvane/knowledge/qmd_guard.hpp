// The guard that keeps persistent `qmd` collections retired: under the QMD policy lock
// (the one the mirror refresh takes, so a retirement and a refresh never overlap) it
// looks for local signs that QMD persistence exists or existed, runs the retirement and
// says whether it is confirmed. It also owns the retirement-pending marker that agent
// readiness leaves while retirement is not confirmed.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/qmd_runner.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

inline constexpr std::string_view qmd_retirement_marker_name = "qmd-retirement-pending-v1";
inline constexpr std::size_t qmd_evidence_entry_budget = 8192;

struct QmdPersistenceStatus {
  std::optional<std::string> failure;
  bool disabled = false;              // exactly when there is no failure
  bool registry_unconfirmed = false;  // no `qmd` registry command succeeded in this run
  bool persistence_evidence = false;  // local signs of QMD persistence, or QMD still configured
};

// What a guard run may be given instead of the defaults: its deadline (30 s from the
// start) and the `qmd` it runs. Tests shorten the one and replace the other.
struct QmdGuardOptions {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
  SystemQmdRunner runner;
};

// The lock's lease: an exclusive flock on "qmd-policy-mirror.lock" in the data
// directory, released when the lease is dropped. Polls at most every 10 ms until
// `deadline`, then fails with "policy lock exceeded its operation deadline".
std::expected<storage::policy_fs::BoundRecoveryLeaseFile, KnowledgeError> acquire_qmd_policy_lock(
    const std::filesystem::path& data_dir, QmdDeadline deadline);

// Lock, then retire: the retirement's reason, or "QMD policy lock failed".
std::expected<void, KnowledgeError> ensure_qmd_persistence_disabled(const config::Config& config,
                                                                    const QmdGuardOptions& options = {});

// Lock, probe for evidence, retire, report.
QmdPersistenceStatus ensure_qmd_persistence_disabled_status(const config::Config& config,
                                                            const QmdGuardOptions& options = {});

// Nothing of QMD persists: the retirement is confirmed, or `qmd` never answered and no
// local trace shows QMD was ever used (a machine without `qmd` is not blocked for ever).
inline bool qmd_persistence_ruled_out(const QmdPersistenceStatus& status) {
  return !status.failure || (status.registry_unconfirmed && !status.persistence_evidence);
}

// The shared core of the status and of agent readiness; `disabled` is left for the
// caller to derive.
QmdPersistenceStatus probe_and_retire_qmd_persistence(const config::Config& config,
                                                      const std::filesystem::path& mirror,
                                                      const std::filesystem::path& data_dir,
                                                      std::optional<std::string_view> configured,
                                                      const QmdGuardOptions& options = {});

// Creates the empty 0600 marker "qmd-retirement-pending-v1" in the data directory, synced
// with its directory; one already there as a regular file is left untouched.
std::expected<void, KnowledgeError> write_qmd_retirement_marker(const std::filesystem::path& data_dir);

}  // namespace orvane::knowledge
