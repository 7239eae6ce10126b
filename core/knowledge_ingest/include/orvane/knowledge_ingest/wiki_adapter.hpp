// The wiki layout (and the Obsidian layout, which is the same files): one Markdown page
// per person in "people", facts grouped under one heading per category, and an
// append-only knowledge log. The PARA layout's log goes through the same log writer.
//
// Pages only grow, and a page is only ever replaced whole: the new text goes to a unique
// 0600 temporary beside it and is exchanged with the page it was built from, so a crash
// leaves the old page or the new one, and a link or a page we cannot read is never
// written through or over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvane/knowledge_ingest/adapter.hpp"

namespace orvane::knowledge_ingest {

// A wiki page or the knowledge log of a 5,000-person library.
inline constexpr std::uint64_t wiki_page_limit = 64u << 20;
inline constexpr std::uint64_t knowledge_log_limit = 64u << 20;

// `page` with each fact's line added at the end of its category's section (the heading
// appended when the page has none); facts the page already holds are for the caller to
// drop first.
std::string insert_wiki_facts(std::string page, const std::vector<const knowledge::KnowledgeFact*>& facts);

class WikiAdapter final : public KnowledgeAdapter {
 public:
  std::expected<WriteCounts, knowledge::KnowledgeError> update_person(
      std::string_view slug, std::string_view name, const std::vector<knowledge::KnowledgeFact>& facts,
      knowledge::Confidence min_confidence, const config::KnowledgeConfig& knowledge) const override;
  std::expected<void, knowledge::KnowledgeError> append_log(const knowledge::KnowledgeLogEntry& entry,
                                                           const config::KnowledgeConfig& knowledge) const override;
};

class ObsidianAdapter final : public KnowledgeAdapter {
 public:
  std::expected<WriteCounts, knowledge::KnowledgeError> update_person(
      std::string_view slug, std::string_view name, const std::vector<knowledge::KnowledgeFact>& facts,
      knowledge::Confidence min_confidence, const config::KnowledgeConfig& knowledge) const override;
  std::expected<void, knowledge::KnowledgeError> append_log(const knowledge::KnowledgeLogEntry& entry,
                                                           const config::KnowledgeConfig& knowledge) const override;
};

// The PARA layout: one directory per person under "areas/people" holding "items.json"
// and "summary.md", and the wiki log under "memory". The unscoped update only makes
// the folders owner-only and is refused; people are written by the authorized update:
// the new facts of one eligible meeting merged into the person's items, checked
// against live provenance and published through the PARA transaction.
class ParaAdapter final : public KnowledgeAdapter {
 public:
  std::expected<WriteCounts, knowledge::KnowledgeError> update_person(
      std::string_view slug, std::string_view name, const std::vector<knowledge::KnowledgeFact>& facts,
      knowledge::Confidence min_confidence, const config::KnowledgeConfig& knowledge) const override;
  std::expected<WriteCounts, knowledge::KnowledgeError> update_person_authorized(
      std::string_view slug, std::string_view name, const std::vector<knowledge::KnowledgeFact>& facts,
      knowledge::Confidence min_confidence, const config::Config& config, const EligibleSource& source) const override;
  std::expected<void, knowledge::KnowledgeError> append_log(const knowledge::KnowledgeLogEntry& entry,
                                                           const config::KnowledgeConfig& knowledge) const override;
};

}  // namespace orvane::knowledge_ingest
