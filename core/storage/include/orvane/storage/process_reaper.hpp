// The helper reaper: fire-and-forget helpers (a desktop notification, opening a web
// page or a settings pane) are started here and never waited for by their caller. One
// process-wide thread owns every such child and collects it when it exits, so no
// zombie and no descriptor is left behind. Helpers have no budgets and no output (a
// caller may still watch for the exit, as the desktop does for its processing worker);
// children whose output or duration matters are bounded_child runs instead.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::storage::process_reaper {

// Starts `command` (searched, validated and given its own process group exactly as a
// bounded run would be) with stdin, stdout and stderr on the null device, hands it to
// the reaper and returns its pid at once. A spawn error comes back unchanged; when the
// reaper cannot take the child, it is killed and collected here first.
std::expected<pid_t, IoError> spawn_reaped(storage::bounded_child::BoundedCommand command);

// What the reaper learned of a child it collected, for a caller that wants to know when
// its child ended without waiting on it itself (the pid stays the reaper's to collect).
class ExitWatch {
 public:
  // Whether the child was collected or retired.
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // Its raw wait status once collected; none while it runs or after a failed wait.
  std::optional<int> status() const;
  void finish(std::optional<int> status);

 private:
  std::atomic<bool> ended_{false};
  std::atomic<bool> has_status_{false};
  std::atomic<int> status_{0};
};

struct ReapedChild {
  pid_t pid = 0;
  std::shared_ptr<const ExitWatch> exit;
};

// spawn_reaped, with a watch the reaper fills in when it collects the child.
std::expected<ReapedChild, IoError> spawn_reaped_watched(storage::bounded_child::BoundedCommand command);

// One helper the reaper tracks; `status` is its raw wait status once it was collected.
struct TrackedChild {
  pid_t pid = 0;
  std::optional<int> status;
  std::shared_ptr<ExitWatch> watch = {};
};

// One reaper step for one child, never blocking on a running one: true while it runs
// and must be polled again; false once it was collected (its status recorded) or
// retired after a failed wait (killed and collected when it still was ours).
bool poll_child(TrackedChild& child);

}  // namespace orvane::storage::process_reaper
