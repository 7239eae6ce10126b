// The task runtime's two pools: their limits, idle threads leaving, and what happens
// to queued work when the runtime ends.
#include <gtest/gtest.h>

#include <latch>

#include "orvane/desktop_test_support/fake_invoke.hpp"

namespace orvane::desktop_dispatch {
namespace {

using desktop_test_support::FakeMainLoop;

// Polls until `done` holds; a generous limit, as the machine may be busy.
template <class Pred>
bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TaskRuntime, BlockingPoolStopsAtItsLimitAndIdleThreadsLeave) {
  FakeMainLoop loop;
  TaskRuntime rt(loop.poster(), {.workers = 1, .blocking_limit = 3, .blocking_idle = std::chrono::milliseconds(50)});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(rt.spawn_blocking([&, gate] {
      ++started;
      gate.wait();
      ++finished;
    }));
  ASSERT_TRUE(eventually([&] { return started == 3; }));
  EXPECT_EQ(rt.blocking_threads(), 3u);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return finished == 5; }));
  ASSERT_TRUE(eventually([&] { return rt.blocking_threads() == 0; }));
  // A later job starts a thread again.
  EXPECT_EQ(rt.blocking([] { return 7; }).get(), 7);
}

TEST(TaskRuntime, BlockingResultsAndFailuresReachTheWaitingTask) {
  FakeMainLoop loop;
  TaskRuntime rt(loop.poster(), {.workers = 2});
  EXPECT_GE(rt.workers(), 2u);
  std::atomic<int> value{0};
  ASSERT_TRUE(rt.spawn([&] {
    auto f = rt.blocking([] { return 41; });
    value = f.get() + 1;
    rt.post([&] { value = -value; });
  }));
  ASSERT_TRUE(loop.run_until([&] { return value < 0; }));
  EXPECT_EQ(value, -42);
  auto failing = rt.blocking([]() -> int { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(TaskRuntime, QueuedTasksAnswerWhenTheRuntimeEnds) {
  FakeMainLoop loop;
  auto rt = std::make_unique<TaskRuntime>(loop.poster(), TaskRuntime::Options{.workers = 1});
  std::promise<void> release;
  std::latch running(1);
  ASSERT_TRUE(rt->spawn([&, gate = release.get_future()]() mutable {
    running.count_down();
    gate.wait();
  }));
  running.wait();
  std::vector<Answer> answers;
  std::mutex answers_mutex;
  Responder responder(
      [&](Answer a) {
        std::lock_guard lock(answers_mutex);
        answers.push_back(std::move(a));
      },
      "cmd_search");
  ASSERT_TRUE(rt->spawn([r = std::move(responder)]() mutable { r.send(success("null")); }));

  // The runtime stays alive while its end waits for the running task.
  TaskRuntime* raw = rt.get();
  std::thread ending([&] { rt.reset(); });
  // Once the runtime takes no more work, let the running task finish.
  ASSERT_TRUE(eventually([&] { return !raw->spawn([] {}); }));
  release.set_value();
  ending.join();
  std::lock_guard lock(answers_mutex);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Answer{false, R"("Command cmd_search ended without an answer")"}));
}

TEST(TaskRuntime, TheEndWaitsABoundedTimeForJobsThatDoNotReturn) {
  FakeMainLoop loop;
  auto rt = std::make_unique<TaskRuntime>(
      loop.poster(), TaskRuntime::Options{.workers = 1, .shutdown_wait = std::chrono::milliseconds(100)});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto returned = std::make_shared<std::atomic<int>>(0);
  std::latch running(2);
  ASSERT_TRUE(rt->spawn([&running, gate, returned] {
    running.count_down();
    gate.wait();
    ++*returned;
  }));
  ASSERT_TRUE(rt->spawn_blocking([&running, gate, returned] {
    running.count_down();
    gate.wait();
    ++*returned;
  }));
  running.wait();

  auto ended = std::async(std::launch::async, [&] { rt.reset(); });
  const bool in_time = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  ended.wait();
  EXPECT_TRUE(in_time) << "the end waited for jobs that had not returned";
  // Left behind, both still return without touching what the runtime freed.
  EXPECT_TRUE(eventually([&] { return *returned == 2; }));
}

}  // namespace
}  // namespace orvane::desktop_dispatch
