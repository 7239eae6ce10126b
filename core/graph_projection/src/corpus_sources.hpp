// The corpus visit the capture and the revision traversals share.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "orvane/graph_projection/inputs.hpp"

namespace orvane::graph_projection::detail {

// Every entry of the corpus in walk order, each charged and admitted into `pass`; then
// each policy-eligible note, in walk order, is handed to `keep` after its text was
// admitted. A capture is handed each note's rebuild excerpt (rebuild_excerpt) in place
// of its text and logs the notes left out; a revision traversal is handed each note
// without its text.
std::expected<void, GraphError> visit_corpus(const std::filesystem::path& corpus_root,
                                             const note::markdown::ActiveCorpusBudget& pass, ProjectionBudget& budget,
                                             const ProjectionDeadline& deadline, bool capture,
                                             std::span<const CorpusRevisionRecord> known,
                                             const std::function<std::expected<void, GraphError>(
                                                 note::markdown::StableActiveMarkdown&)>& keep);

// Path order, component by component, as std::filesystem::path::compare orders them.
bool path_before(const CorpusRevisionRecord& a, const CorpusRevisionRecord& b);

// read_corpus_source with the front matter it parsed.
struct EligibleSource {
  note::markdown::StableActiveMarkdown note;
  note::markdown::Frontmatter frontmatter;
};
// A note found as a record of `known` (path order) is taken without its front matter.
// With `name_left_out` (the pass that builds the graph), a note whose front matter does
// not read is named as it is left out.
std::optional<EligibleSource> read_eligible_source(const std::filesystem::path& entry,
                                                   const std::filesystem::path& corpus_root,
                                                   const note::markdown::ActiveCorpusBudget& pass,
                                                   std::span<const CorpusRevisionRecord> known = {},
                                                   bool name_left_out = false);

}  // namespace orvane::graph_projection::detail
