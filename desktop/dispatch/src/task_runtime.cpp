// The task workers and the blocking pool. Blocking threads are detached and counted:
// one that stays idle past its time leaves on its own, and the runtime's end waits
// for the count to reach zero.
#include "orvane/desktop_dispatch/task_runtime.hpp"

#include <sched.h>
#include <spdlog/spdlog.h>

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

}  // namespace

TaskRuntime::TaskRuntime(Poster poster, Options options) : poster_(std::move(poster)), options_(options) {
  if (options_.workers == 0) options_.workers = usable_cores();
  if (options_.blocking_limit == 0) options_.blocking_limit = 1;
  workers_.reserve(options_.workers);
  for (std::size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskRuntime::~TaskRuntime() {
  // The pool first: dropping its queue breaks the futures that tasks may wait on.
  std::deque<Job> dropped_blocking;
  {
    std::unique_lock lock(pool_mutex_);
    pool_stopping_ = true;
    dropped_blocking.swap(blocking_jobs_);
  }
  pool_wake_.notify_all();
  dropped_blocking.clear();
  {
    std::unique_lock lock(pool_mutex_);
    pool_done_.wait(lock, [&] { return pool_threads_ == 0; });
  }

  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
}

bool TaskRuntime::spawn(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void TaskRuntime::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      job = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_guarded(job);
  }
}

bool TaskRuntime::spawn_blocking(Job job) {
  std::unique_lock lock(pool_mutex_);
  if (pool_stopping_) return false;
  blocking_jobs_.push_back(std::move(job));
  // Idle threads take queued jobs first; a new thread only when they cannot.
  if (pool_idle_ >= blocking_jobs_.size()) {
    lock.unlock();
    pool_wake_.notify_one();
    return true;
  }
  if (pool_threads_ >= options_.blocking_limit) return true;
  try {
    std::thread([this] { block(); }).detach();
    ++pool_threads_;
  } catch (const std::system_error& e) {
    base::diag::logger("orvane_desktop::tasks")->error("could not start a blocking thread: {}", e.what());
    if (pool_threads_ == 0) {
      Job lost = std::move(blocking_jobs_.back());
      blocking_jobs_.pop_back();
      lock.unlock();
      return false;
    }
  }
  return true;
}

void TaskRuntime::block() {
  std::unique_lock lock(pool_mutex_);
  for (;;) {
    if (!blocking_jobs_.empty()) {
      Job job = std::move(blocking_jobs_.front());
      blocking_jobs_.pop_front();
      lock.unlock();
      run_guarded(job);
      job = nullptr;  // whatever the job holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (pool_stopping_) break;
    ++pool_idle_;
    const bool woken =
        pool_wake_.wait_for(lock, options_.blocking_idle, [&] { return pool_stopping_ || !blocking_jobs_.empty(); });
    --pool_idle_;
    if (!woken) break;
  }
  --pool_threads_;
  pool_done_.notify_all();
}

std::size_t TaskRuntime::blocking_threads() const {
  std::lock_guard lock(pool_mutex_);
  return pool_threads_;
}

}  // namespace orvane::desktop_dispatch
