// The knowledge base's status for trusted readers: whether it is on and configured,
// its layout and engine, and how many people and log entries it holds. Nothing is
// counted from a stale folder: under the knowledge policy lock the folder is first
// brought back in line with the meetings' policies (retractions, interrupted PARA
// transactions), and the QMD guard must confirm no persistent derivative is left.
// Either failing gives one of two fixed errors and no numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge_ingest/update.hpp"

namespace orvane::knowledge_ingest {

struct KnowledgeStatusSnapshot {
  bool enabled = false;
  bool configured = false;
  std::optional<std::string> adapter;  // only when enabled and configured
  std::optional<std::string> engine;   // likewise
  std::uint64_t people_count = 0;
  std::uint64_t log_entries = 0;
  bool operator==(const KnowledgeStatusSnapshot&) const = default;
  static const json::Record<KnowledgeStatusSnapshot>& json_record();
};

inline constexpr std::string_view knowledge_reconcile_failed =
    "knowledge derivatives could not be safely reconciled before read";
inline constexpr std::string_view persistent_derivatives_unconfirmed =
    "persistent derivatives could not be safely revalidated or confirmed disabled before read";

// Entries a PARA people store may list.
inline constexpr std::size_t para_people_entry_bound = 4'096;

// What the snapshot calls beyond its own counting; tests replace them.
using EnsureQmdPersistenceDisabled = std::function<std::expected<void, knowledge::KnowledgeError>(const config::Config&)>;
struct StatusServices {
  ReconcileRetractedSources reconcile_retracted_sources;
  EnsureQmdPersistenceDisabled ensure_qmd_persistence_disabled;
  std::chrono::milliseconds lock_wait = policy_lock_deadline;
};

// This library's sweep and the QMD guard with its own defaults; a machine where `qmd`
// never answered and nothing shows QMD was ever used counts as retired.
StatusServices status_services();

// Reconciles and counts under `knowledge-policy.lock` (only while knowledge is enabled
// with a folder), then runs the QMD guard whatever the counting gave. A failed count
// logs its reason code and gives knowledge_reconcile_failed; a failed guard gives
// persistent_derivatives_unconfirmed.
std::expected<KnowledgeStatusSnapshot, knowledge::KnowledgeError> knowledge_status_snapshot(
    const config::Config& config, const StatusServices& services = status_services());

}  // namespace orvane::knowledge_ingest
