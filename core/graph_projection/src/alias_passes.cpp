// The two alias passes over the filled `people` table, run at the end of the rebuild:
// the candidates read in slug order, the pairs compared by entity_cluster, and every
// candidate, comparison, shared-meeting count and kept name charged to the run.
#include <algorithm>

#include "orvane/graph/text_helpers.hpp"
#include "orvane/graph_projection/entity_cluster.hpp"

namespace orvane::graph_projection {
namespace {

constexpr std::size_t alias_candidate_limit = 10'000;

using Candidate = graph::AliasCandidate;

// The rows of `sql` (slug, name and, `with_counts`, meeting_count), refused past 10,000.
std::expected<std::vector<Candidate>, GraphError> read_candidates(storage::sqlite::Connection& db, std::string_view sql,
                                                                  bool with_counts, const char* exceeded,
                                                                  ProjectionBudget& budget,
                                                                  const ProjectionDeadline& deadline) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(GraphError(stmt.error()));
  std::vector<Candidate> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(GraphError(row.error()));
    if (!*row) break;
    if (out.size() >= alias_candidate_limit) return std::unexpected(graph_refusal(exceeded));
    Candidate c{stmt->column_text(0), stmt->column_text(1), 0};
    if (with_counts) c.meeting_count = stmt->column_int64(2);
    out.push_back(std::move(c));
  }
  if (auto charged = charge_items(budget, out.size(), deadline); !charged) return std::unexpected(charged.error());
  return out;
}

std::vector<std::string> names_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> names;
  names.reserve(candidates.size());
  for (const Candidate& c : candidates) names.push_back(c.name);
  return names;
}

}  // namespace

std::expected<std::uint64_t, GraphError> count_shared_meetings(storage::sqlite::Connection& db, std::string_view slug_a,
                                                               std::string_view slug_b) {
  auto stmt = db.prepare(
      "SELECT COUNT(*) FROM people_meetings a JOIN people pa ON pa.id = a.person_id "
      "JOIN people_meetings b ON b.meeting_id = a.meeting_id JOIN people pb ON pb.id = b.person_id "
      "WHERE pa.slug = ?1 AND pb.slug = ?2 AND a.role IN ('attendee', 'speaker') "
      "AND b.role IN ('attendee', 'speaker')");
  if (!stmt) return std::unexpected(GraphError(stmt.error()));
  if (auto ok = stmt->bind(1, slug_a); !ok) return std::unexpected(GraphError(ok.error()));
  if (auto ok = stmt->bind(2, slug_b); !ok) return std::unexpected(GraphError(ok.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(GraphError(row.error()));
  return *row ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->column_int64(0))) : 0;
}

std::expected<std::vector<graph::AliasSuggestion>, GraphError> alias_suggestions(storage::sqlite::Connection& db,
                                                                          ProjectionBudget& budget,
                                                                          const ProjectionDeadline& deadline) {
  auto candidates = read_candidates(db, "SELECT slug, name FROM people ORDER BY slug", false,
                                    "graph alias candidate budget exceeded", budget, deadline);
  if (!candidates) return std::unexpected(candidates.error());
  const std::vector<std::string> names = names_of(*candidates);
  auto pairs = entity_cluster::suggestion_pairs(names, budget, deadline);
  if (!pairs) return std::unexpected(pairs.error());
  std::vector<graph::AliasSuggestion> out;
  for (const auto& [i, j] : *pairs) {
    const Candidate& a = (*candidates)[i];
    const Candidate& b = (*candidates)[j];
    auto shared = count_shared_meetings(db, a.slug, b.slug);
    if (!shared) return std::unexpected(shared.error());
    if (auto ok = charge_entity_string(budget, a.name.size(), deadline); !ok) return std::unexpected(ok.error());
    if (auto ok = charge_entity_string(budget, b.name.size(), deadline); !ok) return std::unexpected(ok.error());
    out.push_back({a.name, b.name, *shared});
    if (auto ok = charge_items(budget, 1, deadline); !ok) return std::unexpected(ok.error());
  }
  return out;
}

std::expected<std::vector<graph::AliasCluster>, GraphError> alias_clusters(storage::sqlite::Connection& db,
                                                                    ProjectionBudget& budget,
                                                                    const ProjectionDeadline& deadline) {
  auto candidates = read_candidates(db, "SELECT slug, name, meeting_count FROM people ORDER BY slug", true,
                                    "graph alias-cluster candidate budget exceeded", budget, deadline);
  if (!candidates) return std::unexpected(candidates.error());
  const std::vector<std::string> names = names_of(*candidates);
  auto edges = entity_cluster::match_edges(names, budget, deadline);
  if (!edges) return std::unexpected(edges.error());
  auto groups = entity_cluster::clusters(candidates->size(), *edges, deadline);
  if (!groups) return std::unexpected(graph_refusal("graph corpus resource budget or deadline exceeded"));

  std::vector<graph::AliasCluster> out;
  for (std::vector<std::size_t>& members : *groups) {
    if (auto ok = charge_items(budget, 2 * members.size(), deadline); !ok) return std::unexpected(ok.error());
    std::uint64_t max_shared = 0;
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        if (auto ok = charge_items(budget, 1, deadline); !ok) return std::unexpected(ok.error());
        auto shared = count_shared_meetings(db, (*candidates)[members[x]].slug, (*candidates)[members[y]].slug);
        if (!shared) return std::unexpected(shared.error());
        max_shared = std::max(max_shared, *shared);
      }
    }
    std::ranges::stable_sort(members, [&](std::size_t a, std::size_t b) {
      const Candidate& ca = (*candidates)[a];
      const Candidate& cb = (*candidates)[b];
      if (ca.meeting_count != cb.meeting_count) return ca.meeting_count > cb.meeting_count;
      return ca.slug < cb.slug;
    });
    graph::AliasCluster cluster;
    cluster.max_shared_meetings = max_shared;
    for (std::size_t m : members) {
      const Candidate& c = (*candidates)[m];
      if (auto ok = charge_entity_string(budget, c.name.size(), deadline); !ok) return std::unexpected(ok.error());
      if (auto ok = charge_entity_string(budget, c.slug.size(), deadline); !ok) return std::unexpected(ok.error());
      cluster.slugs.push_back(c.slug);
    }
    cluster.members = graph::cluster_member_names(members, *candidates);
    out.push_back(std::move(cluster));
  }
  return out;
}

}  // namespace orvane::graph_projection
