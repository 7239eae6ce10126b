// The capture lifecycle: stop, interruption, recovery and the attempt limits.
#include "lifecycle.hpp"

#include <gtest/gtest.h>

namespace orvane::sysrec {
namespace {

TEST(SysrecLifecycle, ExitStatusFollowsStopAndFailure) {
  CaptureLifecycle fresh;
  EXPECT_EQ(fresh.exitStatus(), 1);

  CaptureLifecycle stopped;
  EXPECT_TRUE(stopped.requestStop());
  EXPECT_FALSE(stopped.requestStop());
  EXPECT_EQ(stopped.exitStatus(), 0);
  stopped.markFailed();
  EXPECT_EQ(stopped.exitStatus(), 1);

  CaptureLifecycle interrupted;
  EXPECT_TRUE(interrupted.markInterrupted());
  EXPECT_FALSE(interrupted.markInterrupted());
  interrupted.requestStop();
  EXPECT_EQ(interrupted.exitStatus(), 1);
}

TEST(SysrecLifecycle, StopRefusesEveryRecoveryStep) {
  CaptureLifecycle lifecycle;
  ASSERT_TRUE(lifecycle.beginRecovery());
  const auto attempt = lifecycle.nextAttempt(0);
  ASSERT_EQ(attempt, 1);
  lifecycle.requestStop();
  EXPECT_FALSE(lifecycle.markInterrupted());
  EXPECT_FALSE(lifecycle.beginRecovery());
  EXPECT_FALSE(lifecycle.finishRecovery(1));
  EXPECT_FALSE(lifecycle.isCurrentAttempt(1));
  EXPECT_FALSE(lifecycle.nextAttempt(1).has_value());
  EXPECT_EQ(lifecycle.exitStatus(), 1);
}

TEST(SysrecLifecycle, RecoveryResumesAndOnlyTheLatestAttemptFinishes) {
  CaptureLifecycle lifecycle;
  EXPECT_TRUE(lifecycle.beginRecovery());
  EXPECT_FALSE(lifecycle.beginRecovery());
  EXPECT_EQ(lifecycle.nextAttempt(0), 1);
  EXPECT_EQ(lifecycle.nextAttempt(0.5), 2);
  EXPECT_FALSE(lifecycle.finishRecovery(1));
  EXPECT_TRUE(lifecycle.finishRecovery(2));
  EXPECT_FALSE(lifecycle.isRecovering());
  EXPECT_TRUE(lifecycle.beginRecovery());
  EXPECT_TRUE(lifecycle.finishRecovery(2)) << "the attempt number is kept across recoveries";
  lifecycle.requestStop();
  EXPECT_EQ(lifecycle.exitStatus(), 0);
}

TEST(SysrecLifecycle, ThreeAttemptsPerMinute) {
  struct Case {
    std::vector<double> uptimes;
    std::vector<std::optional<std::int64_t>> expected;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {1, 2, 3, std::nullopt}},
      {{0, 1, 2, 60}, {1, 2, 3, 4}},           // the first is exactly 60 s old: dropped
      {{0, 1, 2, 59.9}, {1, 2, 3, std::nullopt}},
      {{61, 122, 183, 244, 305}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    CaptureLifecycle lifecycle;
    for (std::size_t i = 0; i < c.uptimes.size(); ++i) {
      ASSERT_TRUE(lifecycle.beginRecovery() || lifecycle.isRecovering());
      const auto attempt = lifecycle.nextAttempt(c.uptimes[i]);
      EXPECT_EQ(attempt, c.expected[i]) << "attempt " << i;
      if (attempt) lifecycle.finishRecovery(*attempt);
    }
  }
}

TEST(SysrecLifecycle, SixtyFourAttemptsPerRun) {
  CaptureLifecycle lifecycle;
  for (int i = 1; i <= 64; ++i) {
    ASSERT_TRUE(lifecycle.beginRecovery());
    ASSERT_EQ(lifecycle.nextAttempt(61.0 * i), i);
    ASSERT_TRUE(lifecycle.finishRecovery(i));
  }
  ASSERT_TRUE(lifecycle.beginRecovery());
  EXPECT_FALSE(lifecycle.nextAttempt(61.0 * 65).has_value());
  EXPECT_FALSE(lifecycle.isRecovering());
  EXPECT_FALSE(lifecycle.beginRecovery()) << "failed is final";
  lifecycle.requestStop();
  EXPECT_EQ(lifecycle.exitStatus(), 1);
}

}  // namespace
}  // namespace orvane::sysrec
