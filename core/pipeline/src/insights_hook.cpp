#include "orvane/pipeline/insights_hook.hpp"

#include "orvane/events/insights.hpp"
#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline {

AfterWriteHook insights_hook() {
  return AfterWriteHook{std::string(hooks::insights), [](const MeetingRun& run) -> HookAnswer {
                          if (!run.summary.slots.summary) return HookReport{};
                          const note::StructuredSummary& s = *run.summary.slots.summary;
                          events::emit_insights_from_summary({s.decisions, s.action_items, s.open_questions, s.commitments},
                                                             run.written.path.string(), run.written.title,
                                                             run.frontmatter.attendees);
                          return HookReport{};
                        }};
}

}  // namespace orvane::pipeline
