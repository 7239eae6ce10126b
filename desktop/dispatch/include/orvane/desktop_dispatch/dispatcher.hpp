// The one entry of page calls into the native side: a name in the table is taken,
// checked against the calling window's grants, and run (on the main thread, or as a
// task) with exactly one answer; a name outside the table is left to the caller.
#pragma once

#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/managed.hpp"
#include "orvane/desktop_dispatch/request.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"

namespace orvane::desktop_dispatch {

class Dispatcher {
 public:
  // All four outlive the dispatcher; the program registers them before the first page.
  Dispatcher(const Rows& rows, const Grants& grants, const Managed& managed, TaskRuntime& runtime)
      : rows_(rows), grants_(grants), managed_(managed), runtime_(runtime) {}

  // False, with the request untouched, when the name is not in the table. True when
  // it is: the request has been taken and will be answered once, a sync command's
  // before this returns, a task's later through the runtime's poster.
  bool dispatch(Request& request);
  // As the IPC layer calls it: a name the table lacks is answered "Command {} not found".
  void invoke(Request request);

 private:
  const Rows& rows_;
  const Grants& grants_;
  const Managed& managed_;
  TaskRuntime& runtime_;
};

}  // namespace orvane::desktop_dispatch
