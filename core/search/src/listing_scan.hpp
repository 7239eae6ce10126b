// The listing's two scans: the first walks the active corpus, takes every note's status
// and reads the front of each note; the second walks and takes the statuses again.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "orvane/note/corpus.hpp"
#include "orvane/search/corpus_operation.hpp"

namespace orvane::search::detail {

using HeadMapper = std::function<void(const note::markdown::ActiveMarkdownHead&, std::size_t reader)>;

// `map` (when given) runs on the reader threads (`reader` below listing_readers) for each
// note whose front was read stably; the others are counted in `left_out`. Without `map` nothing is opened: only
// statuses are taken.
std::expected<ListingRevision, note::markdown::ActiveCorpusError> scan_listing(
    const std::filesystem::path& root, const note::markdown::ActiveCorpusBudget& budget, const HeadMapper* map);

}  // namespace orvane::search::detail
