// The dry run of ingesting meetings: what one note would give the knowledge base, read
// under every eligibility check but written nowhere, and the meetings-only candidate
// list of a whole-folder ingest.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/facts.hpp"
#include "orvane/knowledge_ingest/update.hpp"

namespace orvane::knowledge_ingest {

// The facts `extract` derives from the note's front matter, with the note's canonical
// path (as valid UTF-8) as their source, or read_eligible_source's error unchanged (it
// names the note only by its source label). Takes no lock and writes nothing: the
// reader's own changed-during-read check keeps the snapshot whole.
std::expected<std::vector<knowledge::PersonFacts>, knowledge::KnowledgeError> preview_ingest_file(
    const std::filesystem::path& note, const config::Config& config, const FactExtractor& extract);

// Drops, in place and keeping the order of the rest, every candidate below the meetings
// folder's "memos" directory, compared component by component ("memos-old" stays).
// Candidates are taken as given, not canonicalised.
void exclude_memos(std::vector<std::filesystem::path>& candidates, const config::Config& config);

}  // namespace orvane::knowledge_ingest
