// Where asynchronous commands run: one worker per core, and a pool for blocking work
// of at most 64 threads whose idle ones leave after 10 s. Answers and every other
// change a task asks of the windows go back through the poster handed in, the main
// loop's queue, since only the main thread touches the shell. The threads share the
// runtime's queues through a counted record, so one that outlasts the end's bounded
// wait touches nothing freed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvane::desktop_dispatch {

class TaskRuntime {
 public:
  using Job = std::move_only_function<void()>;
  // Runs a job on the main loop, in the order posted.
  using Poster = std::function<void(Job)>;

  struct Options {
    std::size_t workers = 0;  // 0: one per core this process may use
    std::size_t blocking_limit = 64;
    std::chrono::milliseconds blocking_idle{10'000};
    // How long the end waits for running jobs; a quit must not hang on one that never
    // returns.
    std::chrono::milliseconds shutdown_wait{5'000};
  };

  explicit TaskRuntime(Poster poster) : TaskRuntime(std::move(poster), Options{}) {}
  TaskRuntime(Poster poster, Options options);
  // Stops taking work, lets running jobs finish and drops the queued ones (whose
  // responders then answer with an error), and waits up to `shutdown_wait` for every
  // thread; those still running then are left behind, logged. Once; the destructor
  // does it when nobody did.
  void shut_down();
  ~TaskRuntime() { shut_down(); }
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // A task on the workers. False once the runtime is stopping (the job is dropped).
  bool spawn(Job job);
  // A job on the blocking pool: a waiting thread takes it, else a new one starts while
  // fewer than the limit run, else it waits its turn.
  bool spawn_blocking(Job job);
  // A blocking job whose result the caller waits for; the future breaks if the job is
  // dropped.
  template <class F>
  auto blocking(F f) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    std::promise<R> promise;
    auto result = promise.get_future();
    spawn_blocking([f = std::move(f), promise = std::move(promise)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          promise.set_value();
        } else {
          promise.set_value(f());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return result;
  }
  void post(Job job) { poster_(std::move(job)); }

  std::size_t workers() const { return workers_.size(); }
  // Blocking-pool threads alive now.
  std::size_t blocking_threads() const;

  struct Shared;

 private:
  Poster poster_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> workers_;
  bool workers_shut_down_ = false;
};

}  // namespace orvane::desktop_dispatch
