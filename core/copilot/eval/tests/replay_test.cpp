#include "orvane/copilot_eval/replay.hpp"

#include <gtest/gtest.h>

#include "orvane/copilot_eval/loader.hpp"
#include "orvane/copilot_eval/scoring.hpp"

namespace replay_test {

using namespace orvane::copilot_eval;
namespace copilot = orvane::copilot;

TEST(BuiltinSuite, AcceleratedRunPassesItsBaseline) {
  auto fixtures = load_builtin_fixtures();
  ASSERT_TRUE(fixtures) << fixtures.error().text();
  auto report = run_suite(*fixtures, EvalMode::Accelerated);
  ASSERT_TRUE(report) << report.error().text();
  for (const auto& failure : report->summary.baseline_failures) ADD_FAILURE() << failure;
  EXPECT_TRUE(report->summary.baseline_passed);
  EXPECT_EQ(report->summary.fixtures, 9u);
}

}  // namespace replay_test
