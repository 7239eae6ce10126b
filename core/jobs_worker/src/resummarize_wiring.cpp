// Re-summarization's services as the programs run it: the pipeline's extractors, and
// the vault copy, the old search tool's collection and the knowledge base refreshed
// through their own subsystems once the note is written.
#include "orvane/jobs_worker/resummarize.hpp"

#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/knowledge_ingest/update.hpp"
#include "orvane/notes/vault.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/summarize/knowledge_extract.hpp"

namespace orvane::jobs_worker::resummarize {

namespace fs = std::filesystem;

namespace {

graph::derived::DerivedViewsReport refresh_views(const fs::path& note, const config::Config& config, bool ingest) {
  graph::derived::DerivedServices services;
  services.sync_vault = [](const fs::path& path, const config::Config& c) -> graph::derived::VaultSyncResult {
    auto copied = notes::vault::sync_file(path, c);
    if (!copied) return std::unexpected(graph::derived::DerivedError::Failed{copied.error().text()});
    return *copied;
  };
  // The refresh only ever retires the old mirror, so what it says is a warning.
  services.refresh_qmd_collection = [](const config::Config& c) -> graph::derived::QmdRefreshResult {
    return std::unexpected(graph::derived::QmdRefreshError{graph::derived::QmdRefreshError::Kind::Message,
                                                           knowledge::refresh_qmd_collection(c)});
  };
  services.ingest_knowledge = [](const fs::path& path, const config::Config& c) -> graph::derived::KnowledgeIngestResult {
    static const knowledge_ingest::KnowledgeServices knowledge =
        knowledge_ingest::knowledge_services(summarize::knowledge_extract::extract_from_frontmatter);
    auto updated = knowledge_ingest::ingest_file(path, c, knowledge);
    if (!updated) return std::unexpected(graph::derived::DerivedError::Failed{updated.error().text()});
    return graph::derived::KnowledgeIngestReport{updated->people, updated->facts_written, updated->facts_skipped};
  };
  return graph::derived::refresh_derived_views(note, config, ingest, services);
}

}  // namespace

ResummarizeServices wired_services() {
  ResummarizeServices services;
  services.extract_action_items = pipeline::extract_action_items;
  services.extract_decisions = pipeline::extract_decisions;
  services.extract_intents = pipeline::extract_intents;
  services.refresh_derived_views = refresh_views;
  return services;
}

}  // namespace orvane::jobs_worker::resummarize
