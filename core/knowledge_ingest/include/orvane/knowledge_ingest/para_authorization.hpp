// Whether a PARA person's items may become or stay public: every item must trace to a
// meeting that is still in the live corpus, still eligible and unchanged since its facts
// were recorded in the provenance manifest (or, for items drawn just now, to the very
// snapshot they were drawn from). Only reads; the caller decides what a refusal means.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"

namespace orvane::knowledge_ingest {

// What one publication is checked against: the items about to be public, and for new
// facts the snapshot they were drawn from with the digests of the items built of them.
struct ParaAuthorizationContext {
  const config::Config* config = nullptr;  // the caller's, outliving the check
  std::vector<nlohmann::json> items;
  std::optional<EligibleSource> publication;
  std::optional<std::set<std::string>> new_item_digests;
};

// Accepts or refuses the items; the refusals are whole sentences ("PARA publication
// lacks exact source provenance", "PARA publication record is absent from live
// provenance", "PARA publication source is no longer strictly authorized", "PARA
// publication source changed at the publication boundary", the bounds, or the
// publication's own eligibility error).
std::expected<void, knowledge::KnowledgeError> authorize_para_publication(
    const config::Config& config, const std::vector<nlohmann::json>& items,
    const std::optional<EligibleSource>& publication, const std::optional<std::set<std::string>>& new_item_digests);
std::expected<void, knowledge::KnowledgeError> authorize_para_publication(const ParaAuthorizationContext& context);

// The bytes of a recovered items.json, which must be a JSON array, checked with no
// publication ("recovered recyclable PARA items are malformed" otherwise).
std::expected<void, knowledge::KnowledgeError> authorize_recovered_para_items(const config::Config& config,
                                                                             std::string_view items);

}  // namespace orvane::knowledge_ingest
