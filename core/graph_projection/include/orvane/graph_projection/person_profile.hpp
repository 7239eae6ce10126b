// What the projection knows about one person: display name, latest meetings attended
// or spoken in, open commitments, the latest decisions of those meetings and the most
// frequent topics. One byte budget serves the whole profile.
#pragma once

#include <expected>
#include <string_view>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

// The profile of the person `selector` names (select_person). Nobody named: the trimmed
// selector as the name and four empty lists, not a failure.
std::expected<graph::PolicyPersonProfile, GraphError> person_profile(storage::sqlite::Connection& db,
                                                              std::string_view selector,
                                                              const ProjectionDeadline& deadline);

}  // namespace orvane::graph_projection
