// A note's front matter as facts about people: open action items as commitments, the
// meeting's decisions for every attendee, and the meetings linked people attended or
// were mentioned in. No model is asked.
#pragma once

#include <filesystem>
#include <vector>

#include "orvane/knowledge/facts.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::summarize::knowledge_extract {

// One entry per person with at least one fact, in no particular order. Never fails.
std::vector<knowledge::PersonFacts> extract_from_frontmatter(const note::markdown::Frontmatter& frontmatter,
                                                             const std::filesystem::path& note);

}  // namespace orvane::summarize::knowledge_extract
