// The main-loop queue: a GSource whose dispatch runs the jobs queued so far.
#include "main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace orvane::desktop_shell {

struct MainQueue::State {
  std::mutex mutex;
  std::deque<MainJob> jobs;
  bool closed = false;
  GSource* source = nullptr;
};

namespace {

struct QueueSource {
  GSource base;
  MainQueue::State* state;
};

bool has_jobs(MainQueue::State* state) {
  const std::lock_guard lock(state->mutex);
  return !state->jobs.empty();
}

gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return has_jobs(reinterpret_cast<QueueSource*>(source)->state);
}

gboolean check(GSource* source) { return has_jobs(reinterpret_cast<QueueSource*>(source)->state); }

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* state = reinterpret_cast<QueueSource*>(source)->state;
  // Only what is queued now: a job that queues another lets other sources run first.
  std::deque<MainJob> batch;
  {
    const std::lock_guard lock(state->mutex);
    batch.swap(state->jobs);
  }
  for (auto& job : batch) {
    job();
    job = nullptr;  // its captures go before the next job runs
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

MainQueue& MainQueue::instance() {
  static MainQueue* queue = new MainQueue();  // lives as long as the process
  return *queue;
}

MainQueue::MainQueue() : state_(new State) {
  GSource* source = g_source_new(&queue_funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source)->state = state_;
  g_source_set_name(source, "pellum main-loop queue");
  g_source_attach(source, g_main_context_default());
  state_->source = source;
}

void MainQueue::push(MainJob job) {
  {
    const std::lock_guard lock(state_->mutex);
    if (!state_->closed) {
      state_->jobs.push_back(std::move(job));
      job = nullptr;
    }
  }
  // A refused job is destroyed here, outside the lock.
  if (!job) g_main_context_wakeup(g_main_context_default());
}

void MainQueue::close() {
  std::deque<MainJob> dropped;
  {
    const std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->jobs);
  }
}

void MainQueue::open() {
  const std::lock_guard lock(state_->mutex);
  state_->closed = false;
}

}  // namespace orvane::desktop_shell
