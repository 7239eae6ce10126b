// The task workers and the blocking pool. Blocking threads are detached and counted:
// one that stays idle past its time leaves on its own, and the runtime's end waits,
// for a bounded time, for the count of live threads to reach zero.
#include "orvane/desktop_dispatch/task_runtime.hpp"

#include <sched.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "orvane/base/diag.hpp"

namespace orvane::desktop_dispatch {

namespace {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// A job that throws must not take its thread, or the program, with it; the job's
// responder has already answered or answers as it is destroyed.
void run_guarded(TaskRuntime::Job& job) {
  try {
    job();
  } catch (const std::exception& e) {
    base::diag::logger("orvane_desktop::tasks")->error("a task failed: {}", e.what());
  } catch (...) {
    base::diag::logger("orvane_desktop::tasks")->error("a task failed");
  }
}

using Shared = TaskRuntime::Shared;

void work(Shared& s);
void block(Shared& s);

}  // namespace

struct TaskRuntime::Shared {
  Options options;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable workers_done;
  std::deque<Job> tasks;
  bool stopping = false;
  std::size_t workers_alive = 0;

  mutable std::mutex pool_mutex;
  std::condition_variable pool_wake;
  std::condition_variable pool_done;
  std::deque<Job> blocking_jobs;
  std::size_t pool_threads = 0;
  std::size_t pool_idle = 0;
  bool pool_stopping = false;
};

namespace {

void work(Shared& s) {
  for (;;) {
    TaskRuntime::Job job;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.stopping || !s.tasks.empty(); });
      if (s.stopping) break;
      job = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    run_guarded(job);
  }
  std::lock_guard lock(s.mutex);
  --s.workers_alive;
  s.workers_done.notify_all();
}

void block(Shared& s) {
  std::unique_lock lock(s.pool_mutex);
  for (;;) {
    if (!s.blocking_jobs.empty()) {
      TaskRuntime::Job job = std::move(s.blocking_jobs.front());
      s.blocking_jobs.pop_front();
      lock.unlock();
      run_guarded(job);
      job = nullptr;  // whatever the job holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (s.pool_stopping) break;
    ++s.pool_idle;
    const bool woken = s.pool_wake.wait_for(lock, s.options.blocking_idle,
                                            [&] { return s.pool_stopping || !s.blocking_jobs.empty(); });
    --s.pool_idle;
    if (!woken) break;
  }
  --s.pool_threads;
  s.pool_done.notify_all();
}

}  // namespace

TaskRuntime::TaskRuntime(Poster poster, Options options)
    : poster_(std::move(poster)), shared_(std::make_shared<Shared>()) {
  if (options.workers == 0) options.workers = usable_cores();
  if (options.blocking_limit == 0) options.blocking_limit = 1;
  shared_->options = options;
  workers_.reserve(options.workers);
  for (std::size_t i = 0; i < options.workers; ++i) {
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->workers_alive;
    }
    workers_.emplace_back([shared = shared_] { work(*shared); });
  }
}

void TaskRuntime::shut_down() {
  if (workers_shut_down_) return;
  workers_shut_down_ = true;
  auto log = base::diag::logger("orvane_desktop::tasks");
  Shared& s = *shared_;
  const auto until = std::chrono::steady_clock::now() + s.options.shutdown_wait;
  // The pool first: dropping its queue breaks the futures that tasks may wait on.
  std::deque<Job> dropped_blocking;
  {
    std::unique_lock lock(s.pool_mutex);
    s.pool_stopping = true;
    dropped_blocking.swap(s.blocking_jobs);
  }
  s.pool_wake.notify_all();
  dropped_blocking.clear();
  {
    std::unique_lock lock(s.pool_mutex);
    if (!s.pool_done.wait_until(lock, until, [&] { return s.pool_threads == 0; }))
      log->error("{} blocking job(s) still running at the end; left behind", s.pool_threads);
  }

  std::deque<Job> dropped;
  bool ended = false;
  {
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    dropped.swap(s.tasks);
    s.wake.notify_all();
    ended = s.workers_done.wait_until(lock, until, [&] { return s.workers_alive == 0; });
    if (!ended) log->error("{} task(s) still running at the end; left behind", s.workers_alive);
  }
  // A worker still in its job keeps the shared record alive and touches nothing else
  // of ours when it returns.
  for (auto& t : workers_) {
    if (ended)
      t.join();
    else
      t.detach();
  }
}

bool TaskRuntime::spawn(Job job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return false;
    shared_->tasks.push_back(std::move(job));
  }
  shared_->wake.notify_one();
  return true;
}

bool TaskRuntime::spawn_blocking(Job job) {
  Shared& s = *shared_;
  std::unique_lock lock(s.pool_mutex);
  if (s.pool_stopping) return false;
  s.blocking_jobs.push_back(std::move(job));
  // Idle threads take queued jobs first; a new thread only when they cannot.
  if (s.pool_idle >= s.blocking_jobs.size()) {
    lock.unlock();
    s.pool_wake.notify_one();
    return true;
  }
  if (s.pool_threads >= s.options.blocking_limit) return true;
  try {
    std::thread([shared = shared_] { block(*shared); }).detach();
    ++s.pool_threads;
  } catch (const std::system_error& e) {
    base::diag::logger("orvane_desktop::tasks")->error("could not start a blocking thread: {}", e.what());
    if (s.pool_threads == 0) {
      Job lost = std::move(s.blocking_jobs.back());
      s.blocking_jobs.pop_back();
      lock.unlock();
      return false;
    }
  }
  return true;
}

std::size_t TaskRuntime::blocking_threads() const {
  std::lock_guard lock(shared_->pool_mutex);
  return shared_->pool_threads;
}

}  // namespace orvane::desktop_dispatch
