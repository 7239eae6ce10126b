// The reaper behind process_reaper::spawn_reaped, as a type, so tests can start one
// of their own with hooks in place of the thread start and of kill.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/process_reaper.hpp"

namespace orvane::storage::process_reaper {

struct ReaperHooks {
  std::function<int(pid_t, int)> kill = &::kill;
  std::function<pid_t(pid_t, int*, int)> wait = &::waitpid;
};

// poll_child with the hooks in place of kill and waitpid.
bool poll_child(TrackedChild& child, const ReaperHooks& hooks);

class HelperReaper {
 public:
  // Starts the reaper thread; when it cannot start, every spawn fails with that text
  // and starts nothing.
  explicit HelperReaper(ReaperHooks hooks = {});
  // Lets the thread end once every child it holds has been collected.
  ~HelperReaper();
  HelperReaper(const HelperReaper&) = delete;
  HelperReaper& operator=(const HelperReaper&) = delete;

  // `watch`, when given, is told when the child was collected.
  std::expected<pid_t, IoError> spawn(storage::bounded_child::BoundedCommand command,
                                      std::shared_ptr<ExitWatch> watch = nullptr);

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
  std::optional<std::string> failure_;  // why the thread did not start
};

}  // namespace orvane::storage::process_reaper
