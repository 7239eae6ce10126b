// The one way into a knowledge folder's layout: `KnowledgeAdapter`, picked by the
// configured `adapter` name. Adapters hold no state; one shared instance of each serves
// every call, always under the caller's knowledge policy lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/facts.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"

namespace orvane::knowledge_ingest {

struct WriteCounts {
  std::uint64_t written = 0;  // facts newly added
  std::uint64_t skipped = 0;  // facts below the threshold; those already present are in neither
  bool operator==(const WriteCounts&) const = default;
};

class KnowledgeAdapter {
 public:
  virtual ~KnowledgeAdapter() = default;

  // Writes the facts of one person that reach `min_confidence`.
  virtual std::expected<WriteCounts, knowledge::KnowledgeError> update_person(
      std::string_view slug, std::string_view name, const std::vector<knowledge::KnowledgeFact>& facts,
      knowledge::Confidence min_confidence, const config::KnowledgeConfig& knowledge) const = 0;

  // What the write path calls, with the snapshot of the meeting being ingested. By
  // default the plain update on the configuration's `[knowledge]` section.
  virtual std::expected<WriteCounts, knowledge::KnowledgeError> update_person_authorized(
      std::string_view slug, std::string_view name, const std::vector<knowledge::KnowledgeFact>& facts,
      knowledge::Confidence min_confidence, const config::Config& config, const EligibleSource& source) const;

  virtual std::expected<void, knowledge::KnowledgeError> append_log(const knowledge::KnowledgeLogEntry& entry,
                                                                   const config::KnowledgeConfig& knowledge) const = 0;
};

// The adapter the configured name picks, compared after full Unicode lowercasing:
// "wiki", "para" or "obsidian"; anything else is "unknown knowledge adapter '<name>' —
// valid options: wiki, para, obsidian" with the lowercased name.
std::expected<const KnowledgeAdapter*, knowledge::KnowledgeError> adapter_for(std::string_view configured);

// The slug rule lives with the slug, below the layouts that build paths from it.
using knowledge::check_person_slug;

}  // namespace orvane::knowledge_ingest
