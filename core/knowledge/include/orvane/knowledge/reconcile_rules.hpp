// Which derivatives a reconciliation keeps. A fact line or PARA item names its source;
// the provenance records say which digests we wrote from each source. Retraction either
// names the sources to withdraw (targeted) or the sources still eligible (complete), and
// the layout not configured keeps nothing. What goes and is not provably ours is
// unproven: dropped too, but only after the file is kept privately. Beside them the two
// file steps every pass shares.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvane/knowledge/error.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

// Source key -> the digests of what was written from it (the manifest's `records`).
using SourceRecords = std::map<std::string, std::set<std::string>>;
using SourceSet = std::unordered_set<std::string>;

enum class ReconcileMode {
  Targeted,  // the set names the sources to retract
  Complete,  // the set names the sources still eligible
};

enum class FactClass { Keep, Retract, Unproven };

// The records hold `key` under `source`.
bool is_recorded(const SourceRecords& records, std::string_view source, std::string_view key);

// The three classifiers of an item (or fact line) by its source and digest key.
FactClass classify_para_item_targeted(const SourceRecords& records, const SourceSet& retire, std::string_view source,
                                      std::string_view key);
FactClass classify_para_item_eligible(const SourceRecords& records, const SourceSet& eligible, std::string_view source,
                                      std::string_view key);
FactClass classify_inactive_para_item(const SourceRecords& records, const SourceSet& ignored, std::string_view source,
                                      std::string_view key);

using FactClassifier = FactClass (*)(const SourceRecords&, const SourceSet&, std::string_view, std::string_view);
// The active layout's classifier for the mode.
FactClassifier active_classifier(ReconcileMode mode);

// A direct child of `people` whose name is UTF-8 and is not one of the PARA
// transactions' own ".orvane-person-" entries.
bool is_person_directory(const std::filesystem::path& path, const std::filesystem::path& people);

// A name with something before its last dot and exactly "md" after it.
bool has_markdown_extension(std::string_view name);

// chmod 0700, retried while interrupted.
std::expected<void, KnowledgeError> restrict_to_owner(const std::filesystem::path& directory);

// An object found where only our files belong (a link, an orphaned summary): it is
// kept as a private record (a link as its target), then removed, never followed.
std::expected<void, KnowledgeError> retire_object_privately(const config::Config& config,
                                                            const std::filesystem::path& object);

}  // namespace orvane::knowledge
