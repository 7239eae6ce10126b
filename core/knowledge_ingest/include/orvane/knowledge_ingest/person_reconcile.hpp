// Retiring person-file derivatives from both layouts we have ever written, whichever is
// configured: the wiki pages under "people" and the PARA persons under "areas/people".
// The configured layout keeps what its mode keeps; the other keeps nothing, so switching
// the adapter and reconciling empties the old layout. Every change is whole and kept
// privately first where it is not provably ours; the first failure ends the call, and
// what was already rewritten stays rewritten.
#pragma once

#include <cstdint>
#include <expected>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/reconcile_rules.hpp"

namespace orvane::knowledge_ingest {

// The inactive layout's pass, then the active one's; their counts summed. Errors carry
// the pass: "inactive Wiki retirement failed: {}", "active Wiki retirement failed: {}",
// "inactive PARA retirement failed: {}", "active PARA retirement failed: {}".
std::expected<std::uint64_t, knowledge::KnowledgeError> reconcile_person_files(const config::Config& config,
                                                                               const knowledge::SourceRecords& records,
                                                                               const knowledge::SourceSet& sources,
                                                                               knowledge::ReconcileMode mode);

}  // namespace orvane::knowledge_ingest
