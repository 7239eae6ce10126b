// The PARA layout's pass of person-file reconciliation: every person under
// "areas/people" is rewritten through its fixed slot with the items its classifier
// keeps, or retired when none stays, after interrupted transactions are recovered.
#pragma once

#include <cstdint>
#include <expected>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/reconcile_rules.hpp"

namespace orvane::knowledge_ingest {

// The count of items dropped, persons retired for unreadable items and stray files
// removed; a missing people folder is 0 and nothing is touched.
std::expected<std::uint64_t, knowledge::KnowledgeError> reconcile_para_layout(const config::Config& config,
                                                                              const knowledge::SourceRecords& records,
                                                                              const knowledge::SourceSet& sources,
                                                                              knowledge::FactClassifier classify);

}  // namespace orvane::knowledge_ingest
