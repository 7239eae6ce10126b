#include "orvane/graph/budget.hpp"

#include <gtest/gtest.h>

namespace budget_test {

TEST(ProjectionBudget, PassLimit) { EXPECT_EQ(orvane::graph::projection_pass_limit, 18u); }

}  // namespace budget_test
