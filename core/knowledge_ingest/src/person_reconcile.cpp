#include "orvane/knowledge_ingest/person_reconcile.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/knowledge/wiki_reconcile.hpp"
#include "para_reconcile.hpp"

namespace orvane::knowledge_ingest {

namespace {

using knowledge::KnowledgeError;

std::expected<std::uint64_t, KnowledgeError> labelled(std::string_view label,
                                                      std::expected<std::uint64_t, KnowledgeError> pass) {
  if (!pass) return knowledge::knowledge_error(fmt::format("{} retirement failed: {}", label, pass.error().message));
  return pass;
}

}  // namespace

std::expected<std::uint64_t, KnowledgeError> reconcile_person_files(const config::Config& config,
                                                                    const knowledge::SourceRecords& records,
                                                                    const knowledge::SourceSet& sources,
                                                                    knowledge::ReconcileMode mode) {
  const bool para = base::text::ascii_lower(config.knowledge.adapter) == "para";
  const auto wiki_pass = [&](bool active) {
    const knowledge::WikiBlockFilter filter = !active ? knowledge::filter_wiki_block_inactive
                                              : mode == knowledge::ReconcileMode::Targeted
                                                  ? knowledge::filter_wiki_block_targeted
                                                  : knowledge::filter_wiki_block_eligible;
    return labelled(active ? "active Wiki" : "inactive Wiki",
                    knowledge::reconcile_wiki_layout(config, records, sources, filter));
  };
  const auto para_pass = [&](bool active) {
    const knowledge::FactClassifier classify =
        active ? knowledge::active_classifier(mode) : knowledge::classify_inactive_para_item;
    // Complete mode keeps only what publication would accept, so an unchanged person
    // need not be exchanged for its own bytes; targeted mode republishes every person.
    const bool kept_is_proven = active && mode == knowledge::ReconcileMode::Complete;
    return labelled(active ? "active PARA" : "inactive PARA",
                    reconcile_para_layout(config, records, sources, classify, kept_is_proven));
  };
  auto first = para ? wiki_pass(false) : para_pass(false);
  if (!first) return first;
  auto second = para ? para_pass(true) : wiki_pass(true);
  if (!second) return second;
  return *first + *second;
}

}  // namespace orvane::knowledge_ingest
