// The answers built from ranked people and commitments, read from a rebuilt projection
// database: the relationship map and the people one is losing touch with, the people
// projection (with its commitments), the commitments answer and the speech engine's
// boost phrases. Each answer tests its deadline for every row it fetches, bounds its
// rows, and charges the text it keeps to a byte budget of its own.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph/people.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/graph/references.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

using QueryClock = std::chrono::system_clock;

enum class RelationshipMode : std::uint8_t { RelationshipMap, LosingTouch };

// People with at least one meeting (relationship map) or with at least 3 meetings and
// more than 21 days since the last (losing touch), at most `limit` (≤ 10,000) in
// score order. `days_since` counts from `now`; a last_seen that is not an RFC 3339
// date-time gives 999 days.
std::expected<std::vector<graph::PersonSummary>, GraphError> relationship_map(storage::sqlite::Connection& db,
                                                                       const ProjectionDeadline& deadline,
                                                                       RelationshipMode mode, std::uint64_t limit,
                                                                       QueryClock::time_point now = QueryClock::now());

// The relationship map's people with, when asked, the first `limit` open or stale
// commitments of those people in commitment order; `stats` is carried as given.
std::expected<graph::PolicyPeopleProjection, GraphError> people_projection(storage::sqlite::Connection& db,
                                                                    const ProjectionDeadline& deadline,
                                                                    std::uint64_t limit, bool include_commitments,
                                                                    std::optional<graph::GraphStats> stats,
                                                                    QueryClock::time_point now = QueryClock::now());

// Open and stale commitments, latest meeting first: everybody's without a selector,
// one person's with one (select_person), none when the selector names nobody.
std::expected<std::vector<graph::Commitment>, GraphError> commitments_answer(storage::sqlite::Connection& db,
                                                                      const ProjectionDeadline& deadline,
                                                                      const std::optional<std::string>& selector,
                                                                      std::uint64_t limit);

// Phrases the speech engine should expect: the names of the most frequent people, then
// pieces of the latest meeting titles, at most `limit`, each once ignoring case.
std::expected<std::vector<std::string>, GraphError> boost_phrases_answer(storage::sqlite::Connection& db,
                                                                         const ProjectionDeadline& deadline,
                                                                         std::uint64_t limit);

// Meeting date descending, then text, person name (none first) and type ascending.
std::weak_ordering commitment_order(const graph::Commitment& a, const graph::Commitment& b);

// `text` trimmed and unquoted when it makes a phrase: at least 3 bytes, not a speaker
// placeholder (by text or, when given, by slug), holding an ASCII capital or digit.
std::optional<std::string> boost_phrase_candidate(std::string_view text, std::optional<std::string_view> slug);
// Appends `phrase` while the list holds fewer than `limit` and its lowercase form is new.
void push_boost_phrase(std::vector<std::string>& phrases, std::set<std::string>& seen, std::string phrase,
                       std::uint64_t limit);
// The pieces of a title between "&", ",", em dashes and "|", in order, untrimmed.
std::vector<std::string> title_phrase_candidates(std::string_view title);

}  // namespace orvane::graph_projection
