// The Recovery Center's rows: the inventory (on the task runtime's pool for blocking
// work), the direct retry of one listed file, retry-all, the retry of a terminal job
// and the recovery of an abandoned capture.
#pragma once

#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_recording/recovery.hpp"

namespace orvane::desktop_settings {

struct RecoveryRowServices {
  desktop_recording::commands::RecoveryServices recovery;
  // The runtime the table's tasks run on: the inventory waits on its blocking pool
  // (without one, it runs on the task's own worker).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_recovery_items, cmd_retry_recovery, cmd_retry_all_recovery,
// cmd_retry_processing_job, cmd_recover_abandoned_capture.
void bind_recovery_rows(desktop_dispatch::Rows& rows, const RecoveryRowServices& services);

}  // namespace orvane::desktop_settings
