// The one way into GTK from other threads: a locked FIFO drained by a GSource on
// GLib's default context. Jobs run on the main thread in the order they were pushed.
#pragma once

#include <functional>

namespace orvane::desktop_shell {

using MainJob = std::move_only_function<void()>;

class MainQueue {
 public:
  // The process's queue, attached to the default context on first use.
  static MainQueue& instance();

  // From any thread. After `close` a job is destroyed unrun (its waiters see that).
  void push(MainJob job);
  // Drops what is queued and refuses what comes: the loop has ended.
  void close();
  // Takes jobs again: a new shell is about to run the loop (a program runs one, a test
  // program several one after another).
  void open();

  struct State;

 private:
  MainQueue();
  State* state_;
};

}  // namespace orvane::desktop_shell
