// The dispatch harness without a window shell: a main-loop queue run by the test's
// own thread, a task runtime posting into it, and calls made the way the IPC layer
// makes them, each answer collected with the thread that delivered it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/desktop_dispatch/dispatcher.hpp"

namespace orvane::desktop_dispatch {
// A failed expectation shows the answer's text.
inline void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "error ") << a.json; }
}  // namespace orvane::desktop_dispatch

namespace orvane::desktop_test_support {

// A locked FIFO standing in for the shell's main-loop queue.
class FakeMainLoop {
 public:
  desktop_dispatch::TaskRuntime::Poster poster() {
    return [this](desktop_dispatch::TaskRuntime::Job job) {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
      }
      wake_.notify_all();
    };
  }

  // Runs posted jobs on the calling thread until `done` holds or `limit` passes.
  template <class Pred>
  bool run_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      run_pending();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [&] { return !jobs_.empty(); })) return done();
    }
  }

  std::size_t run_pending() {
    std::size_t n = 0;
    for (;;) {
      desktop_dispatch::TaskRuntime::Job job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return n;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      ++n;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<desktop_dispatch::TaskRuntime::Job> jobs_;
};

class FakeInvoke {
 public:
  struct Delivered {
    desktop_dispatch::Answer answer;
    std::thread::id thread;
  };

  FakeInvoke(const desktop_dispatch::Rows& rows, const desktop_dispatch::Grants& grants,
             const desktop_dispatch::Managed& managed, desktop_dispatch::TaskRuntime::Options options = {})
      : runtime_(loop_.poster(), options), dispatcher_(rows, grants, managed, runtime_) {}

  // One call, answered: every answer it got (one, unless something is wrong) after the
  // main loop ran until the first arrived.
  std::vector<Delivered> call(std::string name, desktop_dispatch::Payload payload, std::string label = "main") {
    auto answers = start(std::move(name), std::move(payload), std::move(label));
    loop_.run_until([&] { return !snapshot(answers).empty(); });
    loop_.run_pending();
    return snapshot(answers);
  }

  // The single answer of one call; an empty `json` when there was not exactly one.
  desktop_dispatch::Answer answer(std::string name, desktop_dispatch::Payload payload, std::string label = "main") {
    auto all = call(std::move(name), std::move(payload), std::move(label));
    return all.size() == 1 ? all.front().answer : desktop_dispatch::Answer{false, ""};
  }

  struct Pending {
    std::mutex mutex;
    std::vector<Delivered> answers;
  };

  // Starts a call without waiting; the answers arrive in `Pending` as the loop runs.
  std::shared_ptr<Pending> start(std::string name, desktop_dispatch::Payload payload, std::string label = "main") {
    auto pending = std::make_shared<Pending>();
    desktop_dispatch::Request request;
    request.name = name;
    request.payload = std::move(payload);
    request.label = std::move(label);
    request.responder = desktop_dispatch::Responder(
        [pending](desktop_dispatch::Answer a) {
          std::lock_guard lock(pending->mutex);
          pending->answers.push_back({std::move(a), std::this_thread::get_id()});
        },
        std::move(name));
    dispatcher_.invoke(std::move(request));
    return pending;
  }

  static std::vector<Delivered> snapshot(const std::shared_ptr<Pending>& p) {
    std::lock_guard lock(p->mutex);
    return p->answers;
  }

  FakeMainLoop& loop() { return loop_; }
  desktop_dispatch::TaskRuntime& runtime() { return runtime_; }
  desktop_dispatch::Dispatcher& dispatcher() { return dispatcher_; }

 private:
  FakeMainLoop loop_;
  desktop_dispatch::TaskRuntime runtime_;
  desktop_dispatch::Dispatcher dispatcher_;
};

}  // namespace orvane::desktop_test_support
