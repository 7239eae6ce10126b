// Recording what one source produced: after the facts of a meeting or an ingested file
// are written, the manifest learns the exact revision they were drawn from and the
// records that came of it, so that they can be retracted once the source is no longer
// eligible. Runs under the caller's knowledge policy lock.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

// The "v2:" token nearest the end of the source's token list, or none.
std::optional<std::string> latest_v2_provenance(const std::filesystem::path& source,
                                                const std::filesystem::path& meetings);

// Reads the manifest of `store` (an untrusted one counts as empty), sets the source's
// revision and its record set in place of what it had, adds the configured log when it
// lies in the knowledge folder, and publishes. "authorized meeting lacks exact v2
// provenance" writes nothing.
std::expected<void, knowledge::KnowledgeError> require_v2_provenance(
    const config::Config& config, const storage::policy_fs::BoundRecoveryDirectory& store,
    const EligibleSource& source, std::set<std::string> records);

// The same change made to a manifest in memory (a knowledge update's ledger), which
// the caller publishes. On error `manifest` is left as it was.
std::expected<void, knowledge::KnowledgeError> record_v2_provenance(const config::Config& config,
                                                                    knowledge::KnowledgeProvenanceManifest& manifest,
                                                                    const EligibleSource& source,
                                                                    std::set<std::string> records);

}  // namespace orvane::knowledge_ingest
