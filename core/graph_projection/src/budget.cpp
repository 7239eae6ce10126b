#include "orvane/graph_projection/budget.hpp"

#include <limits>

namespace orvane::graph_projection {

namespace {

constexpr const char* corpus_refusal = "graph corpus resource budget or deadline exceeded";

// Add, store, then compare: the stored total is what a later reader would see.
std::expected<void, GraphError> add_within(std::uint64_t& total, std::uint64_t n, std::uint64_t limit,
                                           const char* overflowed, const char* exceeded) {
  if (n > std::numeric_limits<std::uint64_t>::max() - total) return std::unexpected(graph_refusal(overflowed));
  total += n;
  if (total > limit) return std::unexpected(graph_refusal(exceeded));
  return {};
}

}  // namespace

std::expected<note::markdown::ActiveCorpusBudget, GraphError> begin_pass(ProjectionPasses& passes) {
  if (auto ok = check_deadline(passes.deadline); !ok) return std::unexpected(ok.error());
  if (passes.count == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(graph_refusal("graph operation pass budget overflowed"));
  const std::uint64_t before = passes.count++;
  if (before >= projection_pass_limit) return std::unexpected(graph_refusal("graph operation pass budget exceeded"));
  auto budget = note::markdown::ActiveCorpusBudget::standard();
  budget.deadline = passes.deadline.at;
  return budget;
}

std::expected<void, GraphError> charge_items(ProjectionBudget& budget, std::uint64_t n,
                                             const ProjectionDeadline& deadline) {
  if (deadline.elapsed())
    return std::unexpected(GraphError(IoError(IoErrorKind::TimedOut, "graph projection deadline elapsed")));
  return add_within(budget.items, n, projection_item_limit, "graph projection item budget overflowed",
                    "graph projection item budget exceeded");
}

std::expected<void, GraphError> charge_retained_path(ProjectionBudget& budget, std::uint64_t bytes,
                                                     const ProjectionDeadline& deadline) {
  if (auto ok = check_deadline(deadline); !ok) return ok;
  return add_within(budget.retained_path_bytes, bytes, retained_path_limit, "graph retained-path budget overflowed",
                    "graph retained-path budget exceeded");
}

std::expected<void, GraphError> check_entity_field(std::uint64_t bytes) {
  if (bytes > entity_field_limit) return std::unexpected(graph_refusal("graph entity field budget exceeded"));
  return {};
}

std::expected<void, GraphError> charge_entity_string(ProjectionBudget& budget, std::uint64_t bytes,
                                                     const ProjectionDeadline& deadline) {
  if (auto ok = check_deadline(deadline); !ok) return ok;
  if (auto ok = check_entity_field(bytes); !ok) return ok;
  return add_within(budget.entity_string_bytes, bytes, entity_string_limit, "graph entity-string budget overflowed",
                    "graph entity-string budget exceeded");
}

std::expected<void, GraphError> charge_entity(ProjectionBudget& budget, const note::markdown::EntityRef& entity,
                                              const ProjectionDeadline& deadline) {
  if (auto ok = charge_items(budget, entity.aliases.size() + 2, deadline); !ok) return ok;
  if (auto ok = charge_entity_string(budget, entity.slug.size(), deadline); !ok) return ok;
  if (auto ok = charge_entity_string(budget, entity.label.size(), deadline); !ok) return ok;
  for (const auto& alias : entity.aliases)
    if (auto ok = charge_entity_string(budget, alias.size(), deadline); !ok) return ok;
  return {};
}

std::expected<void, GraphError> charge_query_bytes(QueryByteBudget& budget, std::uint64_t bytes) {
  return add_within(budget.retained_bytes, bytes, query_byte_limit, "graph query retained-byte budget overflowed",
                    "graph query retained-byte budget exceeded");
}

std::expected<void, GraphError> charge_revision_path(RevisionPathBudget& budget, std::uint64_t bytes) {
  return add_within(budget.retained_bytes, bytes, revision_path_limit,
                    "graph revision retained-path budget overflowed", "graph revision retained-path budget exceeded");
}

std::expected<void, GraphError> admit_correction_bytes(const note::markdown::ActiveCorpusBudget& budget,
                                                       std::uint64_t bytes) {
  if (!budget.admit(1, 0, bytes)) return std::unexpected(graph_refusal(corpus_refusal));
  return {};
}

std::expected<void, GraphError> check_deadline(const ProjectionDeadline& deadline) {
  if (deadline.elapsed()) return std::unexpected(graph_refusal(corpus_refusal));
  return {};
}

}  // namespace orvane::graph_projection
