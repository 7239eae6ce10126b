// The desktop context store ("context.db") behind the seams that the layers below it
// call: capture's screen-context steps, the job queue's processing mark and its relink
// of a moved screenshot folder. A program registers them once at start-up.
#pragma once

namespace orvane::jobs_worker {

void register_context_store();

}  // namespace orvane::jobs_worker
