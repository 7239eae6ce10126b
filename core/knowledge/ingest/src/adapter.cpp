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

std::expected<void, knowledge::KnowledgeError> check_person_slug(std::string_view slug) {
  // Identity resolution may hand on a slug taken from a note; it must never name the
  // people folder itself, a hidden file or anything outside it.
  if (slug.empty() || slug.starts_with('.') || slug.find('/') != std::string_view::npos ||
      slug.find('\0') != std::string_view::npos)
    return knowledge::knowledge_error("knowledge person slug is not a safe file name");
  return {};
}

}  // namespace orvane::knowledge_ingest
