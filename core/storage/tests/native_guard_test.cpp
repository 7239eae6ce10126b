#include "orvane/storage/native_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

TEST(NativeGuard, FaultsBecomeErrorsAndAreLogged) {
  test_support::TempDir dir;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  struct Case {
    std::function<int()> call;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("index 3 out of range"); }, "index 3 out of range"},
      {[]() -> int { throw std::string("owned text"); }, "owned text"},
      {[]() -> int { throw "static text"; }, "static text"},
      {[]() -> int { throw 42; }, "non-string panic payload"},
  };
  for (const auto& c : cases) {
    auto r = storage::native_guard::call_guarded("selection_capture", "AXSelectedText read", c.call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().summary(), "selection_capture failed in AXSelectedText read (panic): " + c.message);
  }
  std::ifstream in(base::logging::log_path());
  std::string line;
  std::getline(in, line);
  auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["step"], "native_fault");
  EXPECT_EQ(json["extra"]["kind"], "panic");
  EXPECT_EQ(json["extra"]["main_thread"], true);
}

TEST(NativeGuard, NormalReturnPassesThroughUnlogged) {
  test_support::TempDir dir;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  auto r =
      storage::native_guard::call_guarded("desktop_context_snapshot", "frontmost", [] { return std::string("Mail"); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Mail");
  auto v = storage::native_guard::call_guarded("selection_insert", "insert", [] {});
  EXPECT_TRUE(v);
  EXPECT_FALSE(std::filesystem::exists(base::logging::log_path()));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

namespace ng = storage::native_guard;

// A main-loop queue run by the test's own (main) thread while a worker waits on it.
class MainQueue {
 public:
  ng::MainPoster poster() {
    return [this](ng::MainJob job) {
      const std::lock_guard lock(mutex_);
      if (dropping_) return;  // the loop has ended: the job goes unrun
      jobs_.push_back(std::move(job));
      wake_.notify_all();
    };
  }
  void drop_all() {
    const std::lock_guard lock(mutex_);
    dropping_ = true;
  }
  // Runs jobs on this thread until `worker` has finished.
  void run_until_done(std::thread& worker, std::atomic<bool>& finished) {
    while (!finished) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !jobs_.empty(); });
      std::vector<ng::MainJob> jobs;
      jobs.swap(jobs_);
      lock.unlock();
      for (auto& job : jobs) job();
      ++ran_;
    }
    worker.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ng::MainJob> jobs_;
  bool dropping_ = false;
  int ran_ = 0;
};

struct Seen {
  bool main_thread = false;
  pid_t target = -1;
};

// Runs `routing` from a worker thread while this thread serves the queue.
std::expected<Seen, ng::NativeFault> from_worker(MainQueue& queue, const ng::Routing& routing) {
  std::optional<std::expected<Seen, ng::NativeFault>> out;
  std::atomic<bool> finished = false;
  std::thread worker([&] {
    out = ng::run_on_main_thread(queue.poster(), "focus_target", "raise", routing, [](pid_t target) {
      return Seen{ng::on_main_thread(), target};
    });
    finished = true;
  });
  queue.run_until_done(worker, finished);
  return std::move(*out);
}

TEST(MainThreadRunner, RoutesByRule) {
  const pid_t self = ::getpid();
  const pid_t other = self == 1 ? 2 : 1;
  struct Case {
    const char* name;
    ng::Routing routing;
    bool main_thread;
    pid_t target;
  };
  const Case cases[] = {
      {"own process", ng::ByTargetProcess{self}, true, self},
      {"pid 0 reads as our own", ng::ByTargetProcess{0}, true, 0},
      {"negative pid reads as our own", ng::ByTargetProcess{-4}, true, -4},
      {"another process stays on the worker", ng::ByTargetProcess{other}, false, other},
      {"main thread always", ng::MainThreadAlways{}, true, self},
      {"another application in front", ng::ByFrontmostApplication{[other] { return std::optional<pid_t>(other); }},
       false, other},
      {"we are in front", ng::ByFrontmostApplication{[self] { return std::optional<pid_t>(self); }}, true, self},
      {"front unknown", ng::ByFrontmostApplication{[] { return std::optional<pid_t>(); }}, true, self},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainQueue queue;
    auto seen = from_worker(queue, c.routing);
    ASSERT_TRUE(seen) << seen.error().summary();
    EXPECT_EQ(seen->main_thread, c.main_thread);
    EXPECT_EQ(seen->target, c.target);
  }
}

TEST(MainThreadRunner, OnTheMainThreadRunsDirectlyWithoutPosting) {
  bool posted = false;
  const ng::MainPoster poster = [&](ng::MainJob) { posted = true; };
  auto r =
      ng::run_on_main_thread(poster, "clipboard_snapshot", "read", ng::ByTargetProcess{::getpid()}, [] { return 7; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_FALSE(posted);
}

TEST(MainThreadRunner, FaultsOnTheMainThreadAreLoggedOnceAndDroppedJobsNotAtAll) {
  test_support::TempDir dir;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  {
    MainQueue queue;
    std::optional<std::expected<int, ng::NativeFault>> out;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
      out = ng::run_on_main_thread(queue.poster(), "clipboard_publish", "write", ng::MainThreadAlways{},
                                   []() -> int { throw std::runtime_error("board gone"); });
      finished = true;
    });
    queue.run_until_done(worker, finished);
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error().summary(), "clipboard_publish failed in write (panic): board gone");
  }
  {
    MainQueue queue;
    queue.drop_all();
    std::optional<std::expected<int, ng::NativeFault>> out;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
      out = ng::run_on_main_thread(queue.poster(), "clipboard_publish", "write", ng::MainThreadAlways{},
                                   [] { return 1; });
      finished = true;
    });
    queue.run_until_done(worker, finished);
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error().message, "main-thread job did not run");
    EXPECT_EQ(out->error().kind, ng::NativeFaultKind::Panic);
  }
  std::ifstream in(base::logging::log_path());
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["step"], "native_fault");
  EXPECT_EQ(lines[0]["extra"]["main_thread"], true);
}

}  // namespace
}  // namespace orvane
