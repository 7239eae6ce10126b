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
// removed; a missing people folder is 0 and nothing is touched. With `kept_is_proven`
// (the classifier keeps only recorded items of live, current sources, as publication
// would check) a person whose successor would be byte for byte what it holds is left
// as it is instead of being exchanged for the same bytes.
std::expected<std::uint64_t, knowledge::KnowledgeError> reconcile_para_layout(const config::Config& config,
                                                                              const knowledge::SourceRecords& records,
                                                                              const knowledge::SourceSet& sources,
                                                                              knowledge::FactClassifier classify,
                                                                              bool kept_is_proven);

}  // namespace orvane::knowledge_ingest
