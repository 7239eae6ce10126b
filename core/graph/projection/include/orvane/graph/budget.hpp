// The budgets of one people-graph projection: the fixed limits every loop over the
// user's data charges before it keeps anything.
#pragma once

#include <cstdint>

namespace orvane::graph {

inline constexpr std::uint64_t projection_pass_limit = 18;

}  // namespace orvane::graph
