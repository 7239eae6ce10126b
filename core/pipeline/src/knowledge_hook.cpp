#include "orvane/pipeline/knowledge_hook.hpp"

#include "orvane/knowledge_ingest/update.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/summarize/knowledge_extract.hpp"

namespace orvane::pipeline {

namespace {

// The front matter and transcript the road holds are handed over and not used: the
// update reads the note again from disk.
HookAnswer update_knowledge(const MeetingRun& run) {
  static const knowledge_ingest::KnowledgeServices services =
      knowledge_ingest::knowledge_services(summarize::knowledge_extract::extract_from_frontmatter);
  auto updated =
      knowledge_ingest::update_from_meeting(run.written.path, run.frontmatter, run.transcript, run.config, services);
  if (!updated) return std::unexpected(ServiceError::Failed{updated.error().text()});
  HookReport report;
  report.facts = KnowledgeFacts{updated->facts_written, updated->facts_skipped, std::move(updated->people)};
  return report;
}

}  // namespace

AfterWriteHook knowledge_update_hook() {
  return AfterWriteHook{std::string(hooks::knowledge_update), update_knowledge};
}

}  // namespace orvane::pipeline
