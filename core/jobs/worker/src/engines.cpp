#include "orvane/jobs_worker/engines.hpp"

namespace orvane::jobs_worker {

// The pipeline's defaults are the programs' engines; no calendar is read on this
// machine, so the calendar lookup stays unset, and no subsystem adds a hook of its own.
pipeline::PipelineServices real_engines(base::error::MessageSurface messages) {
  pipeline::PipelineServices engines;
  engines.messages = messages;
  return engines;
}

}  // namespace orvane::jobs_worker
