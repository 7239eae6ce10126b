// What reconciliation makes of one inspected PARA person: the items its classifier
// keeps, the successor's two files built from them, or nothing, which retires the
// person. Whatever goes and is not provably ours (an item without its recorded digest,
// an items.json that is not a JSON array, a summary.md we would not have written) is
// kept privately before anything is decided. The exchange itself is the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/reconcile_rules.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

struct ParaSuccessor {
  std::string items;    // items.json
  std::string summary;  // summary.md
  std::vector<nlohmann::json> kept;
};

struct ParaPersonPlan {
  std::uint64_t retracted = 0;             // items dropped, or 1 for unreadable items
  std::optional<ParaSuccessor> successor;  // none: retire the person
};

// The plan for the person inspected at `person`; the inspection's captures carry the
// store once they are kept. Errors: the item bounds, "PARA retained-item allocation
// failed", digests, encoding, rendering, and preservation failures.
std::expected<ParaPersonPlan, KnowledgeError> plan_para_person(const config::Config& config,
                                                               const std::filesystem::path& person,
                                                               ParaPersonInspection& inspection,
                                                               const SourceRecords& records, const SourceSet& sources,
                                                               FactClassifier classify);

}  // namespace orvane::knowledge
