#include "orvane/jobs_worker/engines.hpp"

#include "orvane/calendar/calendar.hpp"
#include "orvane/events_automations/after_write_hooks.hpp"
#include "orvane/graph/screen_context_hook.hpp"
#include "orvane/knowledge_ingest/after_write_hook.hpp"
#include "orvane/notes/after_write_hooks.hpp"
#include "orvane/summarize/knowledge_extract.hpp"

namespace orvane::jobs_worker {

// The order the roads have always run them in: the insights first, then the day's
// journal page, the vault copy and the knowledge facts, then the screen captures.
note::AfterWriteHooks default_after_write_hooks() {
  return {events_automations::insights_hook(), notes::daily_note_backlink_hook(), notes::vault_sync_hook(),
          knowledge_ingest::knowledge_update_hook(
              knowledge_ingest::knowledge_services(summarize::knowledge_extract::extract_from_frontmatter)),
          graph::context_store::screen_context_cleanup_hook()};
}

// The pipeline's defaults are the programs' engines; a recording finds its meeting
// among the enabled calendars' events around its start.
pipeline::PipelineServices real_engines(base::error::MessageSurface messages) {
  pipeline::PipelineServices engines;
  engines.messages = messages;
  engines.events_overlapping = [](const base::timefmt::DateTime& start) {
    return calendar::events_overlapping_read(start, base::timefmt::Clock::now());
  };
  engines.after_write = default_after_write_hooks();
  return engines;
}

}  // namespace orvane::jobs_worker
