// The ordered runner: results in the jobs' order whatever order they end in, as many
// jobs at once as the limit and never more, and a job's exception handed to the caller.
#include "orvane/desktop_state/bounded_parallel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace orvane::desktop_state {
namespace {

TEST(RunOrdered, ResultsInTheOrderOfTheJobsWhenTheyEndInReverse) {
  // Each job ends only after the one behind it: the last ends first.
  std::mutex mutex;
  std::condition_variable ended;
  int done_from = 3;
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < 3; ++i)
    jobs.emplace_back([&, i] {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return done_from == i + 1; });
      done_from = i;
      ended.notify_all();
      return i * 10;
    });
  EXPECT_EQ(run_ordered(3, std::move(jobs)), (std::vector<int>{0, 10, 20}));
  EXPECT_EQ(done_from, 0);
}

TEST(RunOrdered, SixAtOnceAndNeverMore) {
  // Every job waits until six have started: a runner that runs them one by one never
  // gets there, one without a limit runs more than six at once.
  std::mutex mutex;
  std::condition_variable started_one;
  int started = 0, running = 0, most = 0;
  bool six_together = true;
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < 40; ++i)
    jobs.emplace_back([&, i] {
      std::unique_lock lock(mutex);
      ++started;
      most = std::max(most, ++running);
      started_one.notify_all();
      if (!started_one.wait_for(lock, std::chrono::seconds(10), [&] { return started >= 6; })) six_together = false;
      --running;
      return i;
    });
  const auto results = run_ordered(6, std::move(jobs));
  ASSERT_EQ(results.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(six_together);
  EXPECT_LE(most, 6);
  EXPECT_TRUE(run_ordered(6, std::vector<std::function<int()>>{}).empty());
  EXPECT_EQ(run_ordered(0, std::vector<std::function<int()>>{[] { return 7; }}), std::vector<int>{7});
}

TEST(RunOrdered, AJobsExceptionReachesTheCaller) {
  std::vector<std::function<int()>> jobs{[] { return 1; }, []() -> int { throw std::runtime_error("job 2"); },
                                         [] { return 3; }};
  EXPECT_THROW(run_ordered(2, std::move(jobs)), std::runtime_error);
}

}  // namespace
}  // namespace orvane::desktop_state
