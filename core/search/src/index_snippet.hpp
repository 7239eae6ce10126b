// The snippet a search hit shows: FTS5's snippet() to the byte, computed in time that
// grows with the note's length and its hits once. FTS5's own scores every candidate
// window by walking every hit of the note again and grows its text by copying it whole
// at each piece, so one long note with many hits cost the square of its hits.
#pragma once

#include "orvane/storage/sqlite.hpp"

namespace orvane::search::search_index::detail {

// Adds orvane_snippet(table, column, open, close, ellipsis, tokens) to a connection's
// FTS5: the arguments and the answer of snippet().
storage::sqlite::Result<void> register_snippet_function(storage::sqlite::Connection& db);

}  // namespace orvane::search::search_index::detail
