// The corpus visit the capture and the revision traversals share.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "orvane/graph/inputs.hpp"

namespace orvane::graph::detail {

// Every entry of the corpus in walk order, each charged and admitted into `pass`; then
// each policy-eligible note, in walk order, is handed to `keep` after its text was
// admitted. A capture keeps the texts and logs the notes left out; a revision
// traversal is handed each note without its text.
std::expected<void, GraphError> visit_corpus(const std::filesystem::path& corpus_root,
                                             const note::markdown::ActiveCorpusBudget& pass, ProjectionBudget& budget,
                                             const ProjectionDeadline& deadline, bool capture,
                                             const std::function<std::expected<void, GraphError>(
                                                 note::markdown::StableActiveMarkdown&)>& keep);

}  // namespace orvane::graph::detail
