// The rows of the recording's start and stop, over the services the running program
// has.
#pragma once

#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_recording/recording_stop.hpp"

namespace orvane::desktop_recording::commands {

struct RecordingStartRowServices {
  RecordingStartServices start;
  RecordingStopServices stop;
  // The runtime the table's tasks run on: the stop waits on its blocking pool (without
  // one, the stop runs on the task's own worker).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// "cmd_start_recording" {mode, intent, allowDegraded, title, language, source,
// consentConfirmed, calendarEvent, origin} -> StartOutcome or a UserError;
// "cmd_stop_recording" -> null or a UserError.
void bind_recording_start_rows(desktop_dispatch::Rows& rows, const RecordingStartRowServices& services);

}  // namespace orvane::desktop_recording::commands
