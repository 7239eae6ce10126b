// The one entry point for finding meetings. A blank query lists the meetings folder
// (newest first, filtered, built while the snapshot is taken); any other query widens
// itself with the user's vocabulary, finds its matches in the authorized snapshot (from
// what its first scan surveyed, or through a private projection of it), ranks them and
// re-reads the hits before it answers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/search/corpus_operation.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/index.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::search {

using search::search_index::SearchMode;

// Notes that cannot be read stably are left out of the answer; `left_out` (if given)
// gets their number when the search succeeds, so that a caller can say so. With a
// `limit`, the answer is the first `limit` hits of the whole answer, and only those
// are materialized. A blank query's listing also names the files it left out as no
// note, as it warns of them, in `unreadable` (if given), for a caller that shows them.
std::expected<std::vector<SearchHit>, SearchError> search_with_mode(
    std::string_view query, const config::Config& config, const SearchFilters& filters, SearchMode mode,
    std::uint64_t* left_out = nullptr, std::optional<std::size_t> limit = std::nullopt,
    std::vector<note::markdown::LeftOut>* unreadable = nullptr);

// How a search finds and ranks its matches. Full: a projection of every note.
// Candidates: a projection of only the notes that can hold the query's terms, ranked
// with the whole library's counts. Auto: no projection where the first scan's survey
// knows the answer (every term one FTS5 token): it matches as FTS5 does, filters as the
// final rule does and scores as ranking does; Full otherwise. All three give the same
// answer; tests and the bench compare them. This thread's choice.
enum class ProjectionChoice : std::uint8_t { Auto, Full, Candidates };
ProjectionChoice& projection_choice();

// The body of a search for a non-blank query, run inside an authorized operation.
std::expected<std::vector<SearchHit>, SearchError> run_search(std::string_view query, const config::Config& config,
                                                              const SearchFilters& filters, SearchMode mode,
                                                              const AuthorizedCorpusSnapshot& snapshot);

// Candidates re-read from the snapshot, materialized under every filter, scored and
// ordered: score, then date (later first), then path.
std::expected<std::vector<SearchHit>, SearchError> rank_index_hits(std::vector<SearchHit> candidates,
                                                                   const SearchFilters& filters, std::string_view query,
                                                                   const AuthorizedCorpusSnapshot& snapshot);

// The terms a query is searched with: the query and its vocabulary expansions, at
// most 8, each once by its normalize_term form.
std::vector<std::string> search_terms(std::string_view query, const std::vector<std::string>& expansions);

}  // namespace orvane::search
