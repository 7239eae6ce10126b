#include "orvane/knowledge_ingest/adapter.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/knowledge_ingest/wiki_adapter.hpp"

namespace orvane::knowledge_ingest {

std::expected<WriteCounts, knowledge::KnowledgeError> KnowledgeAdapter::update_person_authorized(
    std::string_view slug, std::string_view name, const std::vector<knowledge::KnowledgeFact>& facts,
    knowledge::Confidence min_confidence, const config::Config& config, const EligibleSource&) const {
  return update_person(slug, name, facts, min_confidence, config.knowledge);
}

std::expected<const KnowledgeAdapter*, knowledge::KnowledgeError> adapter_for(std::string_view configured) {
  static const WikiAdapter wiki;
  static const ParaAdapter para;
  static const ObsidianAdapter obsidian;
  const std::string name = base::text::to_lower(configured);
  if (name == "obsidian") return &obsidian;
  if (name == "wiki") return &wiki;
  if (name == "para") return &para;
  return knowledge::knowledge_error(
      fmt::format("unknown knowledge adapter '{}' \u2014 valid options: wiki, para, obsidian", name));
}

}  // namespace orvane::knowledge_ingest
