// Names a person of the projection by free text: the words rule that names, aliases
// and commitment keys are compared by, and the selector that turns a request's text
// into at most one row of `people`, refusing a text that fits two people.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

// The words of `text` (split at Unicode white space) joined by one space and lowercased
// with Unicode's full mapping: " Zod\tRUIZ " gives "zod ruiz". Bytes that are not UTF-8
// become U+FFFD first.
std::string normalize_words(std::string_view text);

// The id of the one person whose slug (ignoring ASCII case), name or alias (by the
// words rule) is `selector`; none for a blank selector (nothing is read) or when nobody
// matches. Two people matching: "graph person selector is ambiguous". Reads at most
// 10,000 people, every row under `deadline`.
std::expected<std::optional<std::int64_t>, GraphError> select_person(storage::sqlite::Connection& db,
                                                                     std::string_view selector,
                                                                     const ProjectionDeadline& deadline);

}  // namespace orvane::graph_projection
