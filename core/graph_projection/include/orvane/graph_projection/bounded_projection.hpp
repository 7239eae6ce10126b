// One projection run inside this process: the captured notes and corrections become a
// memory-only database under its resource policy, the rebuild fills it, one operation
// is answered from it, and the database is gone when the run returns, whatever the
// outcome. No partial answer exists.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph_projection/inputs.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/graph_projection/request.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::graph_projection {

// What one run used of its budgets, for the bench's head-room: the run budget's
// counters and the main database's pages after the rebuild.
struct BoundedProjectionUsage {
  ProjectionBudget budget;
  std::int64_t main_pages = 0;
};

// `sources` in capture order; `people` the corrections' person references;
// `correction_revision` their revision as hexadecimal text. The response's variant is
// the request's operation. `usage`, when given, is filled once the rebuild has returned.
std::expected<graph::PolicyProjectionResponse, GraphError> run_bounded_projection(
    std::vector<CapturedSource> sources, std::vector<note::markdown::EntityRef> people,
    std::string correction_revision, PolicyProjectionRequest request, BoundedProjectionUsage* usage = nullptr);

}  // namespace orvane::graph_projection
