#include "orvane/graph_projection/bounded_projection.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "orvane/graph_projection/person_profile.hpp"
#include "orvane/graph_projection/projection_database.hpp"
#include "orvane/graph_projection/projection_queries.hpp"
#include "orvane/graph_projection/rebuild.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::graph_projection {

namespace {

using Request = PolicyProjectionRequest;

using Answer = std::expected<graph::PolicyProjectionResponse::Value, GraphError>;

template <class T>
Answer carried(std::expected<T, GraphError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return graph::PolicyProjectionResponse::Value(std::move(*answer));
}

// The statistics reach only the answers that return them.
Answer answer(storage::sqlite::Connection& db, const Request& request, graph::GraphStats stats,
              const ProjectionDeadline& deadline) {
  return std::visit(
      [&](const auto& r) -> Answer {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Request::RebuildStats>) {
          return graph::PolicyProjectionResponse::Value(std::move(stats));
        } else if constexpr (std::is_same_v<R, Request::People>) {
          std::optional<graph::GraphStats> carried_stats;
          if (r.include_stats) carried_stats = std::move(stats);
          return carried(people_projection(db, deadline, r.limit, r.include_commitments, std::move(carried_stats)));
        } else if constexpr (std::is_same_v<R, Request::RelationshipMap>) {
          return carried(relationship_map(db, deadline, RelationshipMode::RelationshipMap, r.limit));
        } else if constexpr (std::is_same_v<R, Request::RelationshipContext>) {
          auto people = people_projection(db, deadline, r.limit, true, std::nullopt);
          if (!people) return std::unexpected(std::move(people.error()));
          return graph::PolicyProjectionResponse::Value(
              graph::RelationshipContext{std::move(people->people), std::move(people->commitments)});
        } else if constexpr (std::is_same_v<R, Request::PersonProfile>) {
          return carried(person_profile(db, r.selector, deadline));
        } else if constexpr (std::is_same_v<R, Request::Commitments>) {
          return carried(commitments_answer(db, deadline, r.selector, r.limit));
        } else if constexpr (std::is_same_v<R, Request::LosingTouch>) {
          return carried(relationship_map(db, deadline, RelationshipMode::LosingTouch, r.limit));
        } else {
          static_assert(std::is_same_v<R, Request::ParakeetBoostPhrases>);
          return carried(boost_phrases_answer(db, deadline, r.limit));
        }
      },
      request.value);
}

}  // namespace

std::expected<graph::PolicyProjectionResponse, GraphError> run_bounded_projection(
    std::vector<CapturedSource> sources, std::vector<note::markdown::EntityRef> people,
    std::string correction_revision, PolicyProjectionRequest request, BoundedProjectionUsage* usage) {
  if (auto checked = check_projection_request(request); !checked) return std::unexpected(checked.error());
  const bool with_aliases = request_computes_aliases(request);
  auto db = open_projection_database();
  if (!db) return std::unexpected(std::move(db.error()));
  // Every statement from here on, the rebuild's and the queries', ends 120 s after the
  // corpus budget is made.
  const auto corpus = note::markdown::ActiveCorpusBudget::standard();
  bound_projection_statements(*db, ProjectionDeadline{corpus.deadline});
  ProjectionBudget budget;
  const RebuildCorrections corrections{people, correction_revision};
  auto rebuilt = rebuild(std::move(*db), corrections, corpus, budget, sources, with_aliases);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  if (usage != nullptr) {
    usage->budget = budget;
    auto pages = rebuilt->db.query_int("PRAGMA page_count");
    if (!pages) return std::unexpected(GraphError(std::move(pages.error())));
    usage->main_pages = *pages;
  }
  const auto query_deadline = ProjectionDeadline::after(projection_deadline_span);
  auto value = answer(rebuilt->db, request, std::move(rebuilt->stats), query_deadline);
  if (!value) return std::unexpected(std::move(value.error()));
  return graph::PolicyProjectionResponse{request.operation(), std::move(*value)};
}

}  // namespace orvane::graph_projection
