#include "orvane/jobs_worker/engines.hpp"

#include "orvane/pipeline/insights_hook.hpp"
#include "orvane/pipeline/knowledge_hook.hpp"
#include "orvane/pipeline/notes_hooks.hpp"

namespace orvane::jobs_worker {

// The pipeline's defaults are the programs' engines; no calendar is read on this
// machine, so the calendar lookup stays unset. The event log records each summary's
// insights; the day's journal page links the note, the vault gets its copy and the
// knowledge folder the facts about its people.
pipeline::PipelineServices real_engines(base::error::MessageSurface messages) {
  pipeline::PipelineServices engines;
  engines.messages = messages;
  engines.after_write.list.push_back(pipeline::insights_hook());
  engines.after_write.list.push_back(pipeline::daily_note_backlink_hook());
  engines.after_write.list.push_back(pipeline::vault_sync_hook());
  engines.after_write.list.push_back(pipeline::knowledge_update_hook());
  return engines;
}

}  // namespace orvane::jobs_worker
