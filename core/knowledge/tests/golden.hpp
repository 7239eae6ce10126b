// Golden texts of this folder's tests, in tests/fixtures (the shared test support's).
#pragma once

#include "orvane/test_support/golden.hpp"

namespace orvane::knowledge {

using orvane::test_support::expect_golden;

}  // namespace orvane::knowledge
