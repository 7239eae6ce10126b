// Retraction of what the knowledge folder holds from sources that may no longer be
// used: a note that became restricted, lost or broke its front matter, left the live
// corpus, was deleted, or changed since its facts were drawn. Person files are
// reconciled, the knowledge logs rewritten or retired, and the provenance manifest
// forgets the withdrawn sources. Whatever the manifest cannot prove we wrote is kept
// privately before it goes. Runs under the caller's knowledge policy lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge_ingest/provenance_ledger.hpp"

namespace orvane::knowledge_ingest {

struct RetractionCounts {
  std::uint64_t person_derivatives = 0;  // fact lines, PARA items and files retired
  std::uint64_t log_records = 0;         // log sections removed, and logs retired whole
  bool operator==(const RetractionCounts&) const = default;
};

// Everything derived from the note at `meeting`, under its provenance token or its
// stem, leaves the person files and the logs; the manifest forgets the note. Nothing is
// touched while knowledge is disabled or has no folder. Errors: "targeted knowledge
// source retirement failed: {}", "targeted knowledge log retirement failed: {}",
// "targeted knowledge provenance commit failed: {}".
std::expected<RetractionCounts, knowledge::KnowledgeError> retract_targeted_source(
    const std::filesystem::path& meeting, const config::Config& config);

// Keeps only what derives from a live, eligible note whose content is still the
// revision the manifest recorded; an untrusted manifest proves nothing, so then all is
// retracted. Errors: "configured knowledge derivative is not a normal directory", "knowledge
// source retirement failed: {}", "knowledge log retirement failed: {}", "knowledge
// provenance commit failed: {}", or the folder's inspection error.
std::expected<RetractionCounts, knowledge::KnowledgeError> reconcile_retracted_sources(const config::Config& config);

// The same two steps within a knowledge update: the manifest is taken from `ledger`
// and left there changed (published at once only for the PARA layout); the caller
// publishes it. The commit errors are then the ledger's.
std::expected<RetractionCounts, knowledge::KnowledgeError> retract_targeted_source(
    const std::filesystem::path& meeting, const config::Config& config, ProvenanceLedger& ledger);
std::expected<RetractionCounts, knowledge::KnowledgeError> reconcile_retracted_sources(const config::Config& config,
                                                                                       ProvenanceLedger& ledger);

}  // namespace orvane::knowledge_ingest
