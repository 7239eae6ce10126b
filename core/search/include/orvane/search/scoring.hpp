// One relevance score for every search: title matches weigh four times body matches,
// counts add logarithmically, the last query word may be unfinished, and the whole
// query as a phrase adds a bonus. Also the full-text query a search asks the
// projection for, built from the same tokens.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::search::retrieval {

inline constexpr std::size_t max_query_utf16_units = 2048;

// UTF-16 code units of the text; an invalid byte counts as the U+FFFD it reads as.
std::size_t utf16_units(std::string_view text);

// None when the document does not match: the query is too long, has no token, or one
// of its tokens occurs nowhere.
std::optional<double> lexical_score(std::string_view title, std::string_view body, std::string_view query);

}  // namespace orvane::search::retrieval

namespace orvane::search::sanitize {

// Each token of the query quoted, the last followed by "*" when it has two characters
// or more, joined by spaces; empty for a query without letters or digits or longer
// than 2048 UTF-16 units. Quoting keeps FTS5's operators out of the user's hands.
std::string sanitize_fts_query(std::string_view text);

}  // namespace orvane::search::sanitize
