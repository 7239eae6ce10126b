// The helper reaper: one thread per process that owns every fire-and-forget child.
// With none pending it sleeps until one arrives; with some it polls them every 50 ms
// without blocking, so a helper that never exits does not hold up the others.
#include "orvane/storage/process_reaper.hpp"

#include <sys/wait.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "bounded_child/prepare.hpp"
#include "process/helper_reaper.hpp"
#include "process/spawn.hpp"
#include "process/threads.hpp"
#include "orvane/base/util/never_destroyed.hpp"

namespace orvane::storage::process_reaper {

struct HelperReaper::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<TrackedChild> arrived;
  bool closed = false;    // nothing more will be sent
  bool receiving = true;  // the thread is there to take children
  ReaperHooks hooks;
};

namespace {

using namespace std::chrono_literals;

constexpr auto poll_interval = 50ms;

// The blocking wait after a failed poll, through the hooks; interrupted waits repeat.
void collect(TrackedChild& child, const ReaperHooks& hooks) {
  int status = 0;
  for (;;) {
    if (hooks.wait(child.pid, &status, 0) == child.pid) {
      child.status = status;
      return;
    }
    if (errno != EINTR) return;
  }
}

void reap_forever(const std::shared_ptr<HelperReaper::Queue>& queue) {
  storage::process::name_this_thread("orvane-helper-reaper");
  struct Gone {
    HelperReaper::Queue& queue;
    ~Gone() {
      std::lock_guard lock(queue.mutex);
      queue.receiving = false;
    }
  } gone{*queue};
  std::vector<TrackedChild> children;
  for (;;) {
    {
      std::unique_lock lock(queue->mutex);
      const auto news = [&] { return !queue->arrived.empty() || (queue->closed && children.empty()); };
      if (children.empty())
        queue->ready.wait(lock, news);
      else
        queue->ready.wait_for(lock, poll_interval, news);
      for (TrackedChild& child : queue->arrived) children.push_back(std::move(child));
      queue->arrived.clear();
      if (queue->closed && children.empty()) return;
    }
    std::erase_if(children, [&](TrackedChild& child) {
      if (poll_child(child, queue->hooks)) return false;
      if (child.watch) child.watch->finish(child.status);
      return true;
    });
  }
}

}  // namespace

bool poll_child(TrackedChild& child, const ReaperHooks& hooks) {
  if (child.status) return false;
  for (;;) {
    int status = 0;
    const pid_t r = hooks.wait(child.pid, &status, WNOHANG);
    if (r == child.pid) {
      child.status = status;
      return false;
    }
    if (r == 0) return true;
    if (errno == EINTR) continue;
    break;
  }
  const IoError error = IoError::last_os_error();
  spdlog::warn("OS helper wait failed; retiring child pid={} error={}", child.pid, error.text());
  // ECHILD: something else in the process collected it, so its pid may already name
  // another process, which must not be signalled.
  if (error.os_code() == ECHILD) return false;
  hooks.kill(child.pid, SIGKILL);
  collect(child, hooks);
  return false;
}

bool poll_child(TrackedChild& child) { return poll_child(child, ReaperHooks{}); }

HelperReaper::HelperReaper(ReaperHooks hooks) : queue_(std::make_shared<Queue>()) {
  queue_->hooks = std::move(hooks);
  auto thread = storage::process::start_thread("process_reaper: start helper reaper", [queue = queue_] {
    try {
      reap_forever(queue);
    } catch (const std::bad_alloc&) {
      // The thread ends; later spawns see it gone and collect their own child.
    }
  });
  if (!thread) {
    failure_ = thread.error().text();
    queue_->receiving = false;
    return;
  }
  thread->detach();
}

HelperReaper::~HelperReaper() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->ready.notify_all();
}

std::optional<int> ExitWatch::status() const {
  if (!ended() || !has_status_.load(std::memory_order_acquire)) return std::nullopt;
  return status_.load(std::memory_order_acquire);
}

void ExitWatch::finish(std::optional<int> status) {
  if (status) {
    status_.store(*status, std::memory_order_release);
    has_status_.store(true, std::memory_order_release);
  }
  ended_.store(true, std::memory_order_release);
}

std::expected<pid_t, IoError> HelperReaper::spawn(storage::bounded_child::BoundedCommand command,
                                                  std::shared_ptr<ExitWatch> watch) {
  if (failure_) return std::unexpected(IoError(IoErrorKind::Other, *failure_));
  auto plan = storage::bounded_child::prepare(command);
  if (!plan) return std::unexpected(plan.error());
  auto null = storage::process::open_null_device();
  if (!null) return std::unexpected(null.error());
  auto pid = storage::process::spawn(*plan, {null->get(), null->get(), null->get()});
  if (!pid) return pid;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiving) {
      queue_->arrived.push_back({*pid, std::nullopt, std::move(watch)});
      queue_->ready.notify_all();
      return pid;
    }
  }
  queue_->hooks.kill(*pid, SIGKILL);
  (void)storage::process::reap(*pid);
  return std::unexpected(IoError(IoErrorKind::Other, "OS helper reaper is unavailable"));
}

namespace {

HelperReaper& process_reaper() {
  // Started on first use, exactly once, and kept for the life of the process: never
  // destroyed, so its thread, parked on the queue, never meets a queue the exit closed
  // or destroyed under it.
  static base::util::NeverDestroyed<HelperReaper> reaper;
  return *reaper;
}

}  // namespace

std::expected<pid_t, IoError> spawn_reaped(storage::bounded_child::BoundedCommand command) {
  return process_reaper().spawn(std::move(command));
}

std::expected<ReapedChild, IoError> spawn_reaped_watched(storage::bounded_child::BoundedCommand command) {
  auto watch = std::make_shared<ExitWatch>();
  auto pid = process_reaper().spawn(std::move(command), watch);
  if (!pid) return std::unexpected(pid.error());
  return ReapedChild{*pid, std::move(watch)};
}

}  // namespace orvane::storage::process_reaper
