#include "orvane/jobs_worker/engines.hpp"

#include "orvane/calendar/calendar.hpp"
#include "orvane/graph/screen_context_cleanup.hpp"
#include "orvane/pipeline/insights_hook.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/knowledge_hook.hpp"
#include "orvane/pipeline/notes_hooks.hpp"

namespace orvane::jobs_worker {

namespace {

// A summarised meeting's screenshots and their references, unless they are kept.
pipeline::AfterWriteHook screen_context_cleanup_hook() {
  return {std::string(pipeline::hooks::screen_context_cleanup), [](const pipeline::MeetingRun& run) -> pipeline::HookAnswer {
            if (!run.screen_session) return pipeline::HookReport{};
            auto cleaned = graph::context_store::cleanup_screen_context(*run.screen_session);
            if (!cleaned) return std::unexpected(pipeline::ServiceError::Failed{cleaned.error().text()});
            return pipeline::HookReport{};
          }};
}

}  // namespace

// The pipeline's defaults are the programs' engines; a recording finds its meeting
// among the enabled calendars' events around its start. The event log records each summary's
// insights; the day's journal page links the note, the vault gets its copy and the
// knowledge folder the facts about its people; a context session's screenshots go once
// the meeting is summarised, unless the settings keep them.
pipeline::PipelineServices real_engines(base::error::MessageSurface messages) {
  pipeline::PipelineServices engines;
  engines.messages = messages;
  engines.events_overlapping = [](const base::timefmt::DateTime& start) { return calendar::events_overlapping(start); };
  engines.after_write.list.push_back(pipeline::insights_hook());
  engines.after_write.list.push_back(pipeline::daily_note_backlink_hook());
  engines.after_write.list.push_back(pipeline::vault_sync_hook());
  engines.after_write.list.push_back(pipeline::knowledge_update_hook());
  engines.after_write.list.push_back(screen_context_cleanup_hook());
  return engines;
}

}  // namespace orvane::jobs_worker
