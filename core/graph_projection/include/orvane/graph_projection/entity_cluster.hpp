// Names of the projection that may be one person: alias suggestions (two names with
// the same first word, one of them longer) and alias clusters (names with the same
// letters and digits, or one-word names a spelling slip apart). Each pass compares
// only the pairs that can match (names bucketed by first word, by key, or by first
// byte and length), charging every pair it compares; the answers are those of
// comparing every pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph/people.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

namespace entity_cluster {

enum class MatchKind : std::uint8_t { SameKey, NearSpelling, None };

using Pair = std::pair<std::size_t, std::size_t>;  // two candidate indices, first < second

// Same key (the lower-cased letters and digits, more than 2 of them), or two one-word
// ASCII names with the same first byte within 1 edit (shorter under 6 characters) or
// 2 edits; names over 4096 bytes never match.
MatchKind match_kind(std::string_view a, std::string_view b);
// The Levenshtein distance of two byte strings is at most `max` (banded, stops early).
bool within_edit_distance(std::string_view a, std::string_view b, std::size_t max);
// `text` without the characters that are not Unicode letters or digits.
std::string alphanumeric_only(std::string_view text);

// Whether two names may be one person's: different when lower-cased, the same first
// word, and either exactly one of them a single word or the same second word too.
bool suggests_alias(std::string_view a, std::string_view b);

// The pairs i < j of `names` that suggest an alias, ascending, comparing only names of
// equal first word; each compared pair is charged as one item.
std::expected<std::vector<Pair>, GraphError> suggestion_pairs(std::span<const std::string> names,
                                                              ProjectionBudget& budget,
                                                              const ProjectionDeadline& deadline);
// The pairs i < j of `names` that match, ascending, comparing only names of equal key
// and one-word ASCII names of the same first byte and lengths within 2; each compared
// pair is charged as one item and each match as one more.
std::expected<std::vector<Pair>, GraphError> match_edges(std::span<const std::string> names, ProjectionBudget& budget,
                                                         const ProjectionDeadline& deadline);

// Groups of candidates joined by `edges`: a group whose members all match each other
// is one cluster; any other group gives a cluster per edge inside it. Sorted by
// member lists; nothing once the deadline has passed.
std::optional<std::vector<std::vector<std::size_t>>> clusters(std::size_t n, std::span<const Pair> edges,
                                                              const ProjectionDeadline& deadline);

}  // namespace entity_cluster

// Meetings on which both people attended or spoke.
std::expected<std::uint64_t, GraphError> count_shared_meetings(storage::sqlite::Connection& db, std::string_view slug_a,
                                                               std::string_view slug_b);

// The two passes over the filled `people` table, at most 10,000 candidates each.
std::expected<std::vector<graph::AliasSuggestion>, GraphError> alias_suggestions(storage::sqlite::Connection& db,
                                                                          ProjectionBudget& budget,
                                                                          const ProjectionDeadline& deadline);
std::expected<std::vector<graph::AliasCluster>, GraphError> alias_clusters(storage::sqlite::Connection& db,
                                                                    ProjectionBudget& budget,
                                                                    const ProjectionDeadline& deadline);

}  // namespace orvane::graph_projection
