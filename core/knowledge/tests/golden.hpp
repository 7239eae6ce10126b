// Golden texts of this folder's tests, in tests/fixtures (the shared test support's).
#pragma once

#include "support/golden.hpp"

namespace orvane::knowledge {

using orvane::testing::expect_golden;

}  // namespace orvane::knowledge
