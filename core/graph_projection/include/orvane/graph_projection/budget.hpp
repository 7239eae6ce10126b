// The budgets of one people-graph projection: the fixed limits every loop over the
// user's data charges before it keeps anything, each failing with its own sentence.
// The limits hold a library of 50,000 notes and 5,000 people; none is configurable.
// A total equal to its limit is allowed; a failed charge leaves its counter above the
// limit, and the projection is abandoned, so the counter is never used again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>

#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::graph_projection {

using MonotonicInstant = std::chrono::steady_clock::time_point;
// Reads the monotonic clock (CLOCK_MONOTONIC); a test hands in a clock of its own.
using MonotonicClock = MonotonicInstant (*)();

// An instant of the monotonic clock; elapsed as soon as the clock reads it or later.
struct ProjectionDeadline {
  MonotonicInstant at{};
  MonotonicClock clock = &std::chrono::steady_clock::now;

  bool elapsed() const { return clock() >= at; }
  // The instant `span` from the clock's reading now.
  static ProjectionDeadline after(std::chrono::nanoseconds span,
                                  MonotonicClock clock = &std::chrono::steady_clock::now) {
    return {clock() + span, clock};
  }
};

inline constexpr std::chrono::seconds projection_deadline_span{120};
// How long a capture waits for another process's projection of the same folder (a
// merge and a rebuild, each a few seconds on a full library) before it gives up.
inline constexpr std::chrono::seconds projection_lease_wait{30};
inline constexpr std::chrono::seconds correction_deadline_span{5};

inline constexpr std::uint64_t projection_pass_limit = 18;
inline constexpr std::uint64_t projection_item_limit = 16'777'216;
inline constexpr std::uint64_t retained_path_limit = 1ull << 30;
inline constexpr std::uint64_t entity_string_limit = 128ull << 20;
inline constexpr std::uint64_t entity_field_limit = 4096;
inline constexpr std::uint64_t revision_path_limit = 64ull << 20;
inline constexpr std::uint64_t query_byte_limit = 16'777'216;
inline constexpr std::uint64_t correction_file_limit = 16'777'216;

// Corpus passes of one projection: the capture, each revision traversal, each
// correction load.
struct ProjectionPasses {
  std::uint64_t count = 0;
  ProjectionDeadline deadline;
};

// Shared by every capture attempt and the check before publication; never reset.
struct ProjectionBudget {
  std::uint64_t items = 0;
  std::uint64_t retained_path_bytes = 0;
  std::uint64_t entity_string_bytes = 0;
};

// Bytes retained while answering one operation, owned by the query.
struct QueryByteBudget {
  std::uint64_t retained_bytes = 0;
};

// Paths kept for one corpus revision, counted apart from the projection's.
struct RevisionPathBudget {
  std::uint64_t retained_bytes = 0;
};

// A fresh standard corpus budget for one more pass, ending at the projection deadline.
std::expected<note::markdown::ActiveCorpusBudget, GraphError> begin_pass(ProjectionPasses& passes);

std::expected<void, GraphError> charge_items(ProjectionBudget& budget, std::uint64_t n,
                                             const ProjectionDeadline& deadline);
std::expected<void, GraphError> charge_retained_path(ProjectionBudget& budget, std::uint64_t bytes,
                                                     const ProjectionDeadline& deadline);
// One text on its own; nothing is counted.
std::expected<void, GraphError> check_entity_field(std::uint64_t bytes);
std::expected<void, GraphError> charge_entity_string(ProjectionBudget& budget, std::uint64_t bytes,
                                                     const ProjectionDeadline& deadline);
// The alias count + 2 items, then the slug, the label and each alias as entity strings.
std::expected<void, GraphError> charge_entity(ProjectionBudget& budget, const note::markdown::EntityRef& entity,
                                              const ProjectionDeadline& deadline);
// No deadline: a query checks its own with check_deadline.
std::expected<void, GraphError> charge_query_bytes(QueryByteBudget& budget, std::uint64_t bytes);
std::expected<void, GraphError> charge_revision_path(RevisionPathBudget& budget, std::uint64_t bytes);
// One correction-store file of `bytes` bytes, and no directory.
std::expected<void, GraphError> admit_correction_bytes(const note::markdown::ActiveCorpusBudget& budget,
                                                       std::uint64_t bytes);
std::expected<void, GraphError> check_deadline(const ProjectionDeadline& deadline);

}  // namespace orvane::graph_projection
