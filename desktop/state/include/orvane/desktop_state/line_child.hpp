// A helper program kept running and read line by line: its standard input and output
// are pipes to us, its standard error goes to the null device, and one reader thread
// hands its output over as lines until the output ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::desktop_state {

// What the reader thread handed over; closed once the program's output ended.
class LineQueue {
 public:
  struct TimedOut {};
  struct Closed {};
  using Next = std::variant<std::string, TimedOut, Closed>;

  void push(std::string line);
  void close();
  // The next line, else whether the time ran out or the output ended (lines handed over
  // before the end still come first).
  Next next(std::chrono::nanoseconds limit);
  // The reader stops at its next line once nobody takes them.
  void abandon();
  bool abandoned();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool abandoned_ = false;
};

struct LineChild {
  pid_t pid = -1;
  int input = -1;  // the write end of its standard input; ours to close
  std::shared_ptr<LineQueue> lines;
};

// Starts `program` with `arguments`, every signal at its default action, an empty signal
// mask and no descriptor of ours but the two pipes. A line longer than `line_limit`
// ends the reading, as the end of the output does. None when it cannot be started.
std::optional<LineChild> spawn_line_child(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, std::size_t line_limit);

// SIGKILL (errors ignored), then waits for it, again after EINTR; its wait status, none
// when the wait failed.
std::optional<int> kill_and_reap(pid_t pid);

}  // namespace orvane::desktop_state
