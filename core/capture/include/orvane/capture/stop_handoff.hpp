// Stopping the recorder helper: how long the system waits for its closed stems, its
// `.mov` and its exit, and what it does when one does not come. The recording goes to
// processing as soon as the helper reports closed stems; a helper that goes silent or
// runs past an absolute ceiling is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/errors.hpp"

namespace orvane::capture::stop_handoff {

using Clock = std::chrono::steady_clock;

struct StemsClosed {
  std::optional<std::string> voice_stem;
  std::optional<std::string> system_stem;
  std::optional<std::uint64_t> voice_frames;
  std::optional<std::uint64_t> system_frames;
  std::optional<std::uint64_t> voice_duration_ms;
  std::optional<std::uint64_t> system_duration_ms;
  bool operator==(const StemsClosed&) const = default;
};

struct MovFinalized {
  std::optional<std::string> path;
  bool operator==(const MovFinalized&) const = default;
};
struct MovFailed {
  std::string reason;
  bool operator==(const MovFailed&) const = default;
};
using MovOutcome = std::variant<MovFinalized, MovFailed>;

// Why waiting for or following the helper failed; text() is the sentence the step log
// and the job's warning carry.
struct HelperError {
  struct Wait { std::string os_text; };              // waitpid's description
  struct Ceiling { std::uint64_t secs = 0; };        // killed past the absolute ceiling
  struct Silent { std::uint64_t secs = 0; };         // killed after this long without a line
  struct Mov { std::string reason; };                // the helper's own reason for the movie
  struct HelperExit { int status = 0; };             // the raw wait status
  struct NoThread { std::string message; };          // the follower could not be started
  using Variant = std::variant<Wait, Ceiling, Silent, Mov, HelperExit, NoThread>;

  template <orvane::detail::AlternativeOf<Variant> A>
  HelperError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

class HelperStopProgress {
 public:
  void touch();
  // True when the value was a stop event (consumed; waiters woken).
  bool observe(const nlohmann::json& value);
  std::optional<StemsClosed> stems_closed() const;
  std::optional<MovOutcome> mov() const;
  Clock::duration since_last_line() const;
  void wait_for_change(Clock::duration timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<StemsClosed> stems_;
  std::optional<MovOutcome> mov_;
  Clock::time_point last_line_ = Clock::now();
  std::uint64_t generation_ = 0;
};

// The helper child: its pid and stdin; the exit status once reaped.
class HelperProcess {
 public:
  HelperProcess(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::optional<int> exit_status() const { return status_; }
  // Non-blocking: the status once it exited, nothing while it runs.
  std::expected<std::optional<int>, HelperError> try_wait();
  void kill_and_reap();
  void close_pipes();

 private:
  pid_t pid_;
  int stdin_fd_;
  std::optional<int> status_;
};

struct FinalizeLimits {
  Clock::duration silence = std::chrono::seconds(30);
  Clock::duration ceiling = std::chrono::seconds(600);
};

struct Exited {
  int status = 0;
};
struct HandoffFailed {
  HelperError error;
};
using HandoffOutcome = std::variant<StemsClosed, Exited, HandoffFailed>;

HandoffOutcome wait_for_handoff(HelperProcess& helper, const HelperStopProgress& progress, Clock::duration stems_wait,
                                const FinalizeLimits& limits);
std::expected<int, HelperError> wait_for_exit(HelperProcess& helper, const HelperStopProgress& progress,
                                              const FinalizeLimits& limits, Clock::time_point start);
std::expected<void, HelperError> follow_finalization(HelperProcess& helper, const HelperStopProgress& progress,
                                                     const FinalizeLimits& limits);
Clock::duration wait_for_stems_closed_or_settled(const HelperStopProgress& progress,
                                                 const std::vector<std::filesystem::path>& stems,
                                                 Clock::duration settle, Clock::duration max_wait);

struct StopTimings {
  std::optional<std::uint64_t> drain_ms;
  std::uint64_t stop_ms = 0;
  std::uint64_t total_ms = 0;
  std::string drain = "not_running";
  nlohmann::ordered_json to_json() const;
};

// Runs the stop while an optional drain job runs beside it, waiting for the drain at
// most `drain_budget` from the start.
template <class T>
struct StopResult {
  T value;
  StopTimings timings;
};
StopResult<bool> stop_while_draining(std::function<bool()> drain, Clock::duration drain_budget,
                                     const std::function<bool()>& stop);

}  // namespace orvane::capture::stop_handoff
