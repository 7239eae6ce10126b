// Reconciling the wiki layout's person pages: each page is cut into blocks (a line, or
// the lines of one fact whose text runs over several), every fact line is kept or
// dropped by its classifier, text we did not write is dropped and makes the page kept
// privately first, and sections left blank go with it. A page left with nothing below
// its title is removed. Pages are only ever replaced whole (object replacement).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/reconcile_rules.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

// Entries read from the people folder before the pass gives up.
inline constexpr std::size_t people_listing_bound = 65'536;

// One page being rebuilt.
struct WikiFilterState {
  const SourceRecords& records;
  const SourceSet& sources;
  BoundedText text;
  bool had_fact = false;
  bool preserve = false;  // something dropped is not provably ours
  std::uint64_t retracted = 0;
};

// Each passes one block on to the text or drops and counts it: fact lines by their
// classifier, blank lines, "# " lines and the five category headings kept, anything
// else dropped as unproven.
std::expected<void, KnowledgeError> filter_wiki_block_targeted(WikiFilterState& state, std::string_view block);
std::expected<void, KnowledgeError> filter_wiki_block_eligible(WikiFilterState& state, std::string_view block);
std::expected<void, KnowledgeError> filter_wiki_block_inactive(WikiFilterState& state, std::string_view block);

using WikiBlockFilter = std::expected<void, KnowledgeError> (*)(WikiFilterState&, std::string_view);

// Sections ("## " lines and what follows up to the next) whose body is only white space
// are left out, heading and all; the rest is copied byte for byte.
std::expected<std::string, KnowledgeError> drop_empty_wiki_sections(std::string_view text);

struct WikiRebuild {
  std::string text;
  bool preserve = false;  // a page without any fact line counts as not ours too
  std::uint64_t retracted = 0;
};

// The page through the block splitter and `filter`, its blank sections dropped.
std::expected<WikiRebuild, KnowledgeError> rebuild_wiki_page(std::string_view page, const SourceRecords& records,
                                                             const SourceSet& sources, WikiBlockFilter filter);

// The pass over "people" in the knowledge folder: links there are kept privately and
// removed, each page is rebuilt (kept privately first when flagged), replaced, removed
// or left. Returns what was retracted; a missing folder is 0 and nothing is touched.
std::expected<std::uint64_t, KnowledgeError> reconcile_wiki_layout(const config::Config& config,
                                                                   const SourceRecords& records,
                                                                   const SourceSet& sources, WikiBlockFilter filter);

}  // namespace orvane::knowledge
