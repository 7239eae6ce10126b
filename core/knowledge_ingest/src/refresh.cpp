#include "orvane/knowledge_ingest/refresh.hpp"

#include <spdlog/spdlog.h>

#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
using knowledge::KnowledgeError;

std::expected<void, KnowledgeError> refresh_after_source_change(const fs::path& source, const config::Config& config,
                                                                const KnowledgeServices& services,
                                                                const knowledge::QmdGuardOptions& qmd) {
  // The meeting's own update is this reconciliation: the note is read afresh, a gone,
  // ineligible or unsettled note retracted quietly, a stable one derived again. It
  // takes and drops the policy lock itself, so the guard below runs without it.
  auto knowledge_step = update_from_meeting(source, note::markdown::Frontmatter{}, {}, config, services);
  std::expected<void, KnowledgeError> qmd_step;
  if (config.search.qmd_collection) qmd_step = knowledge::ensure_qmd_persistence_disabled(config, qmd);
  if (knowledge_step && qmd_step) return {};

  // The error texts may quote the note; only the scope and the reason code are logged.
  if (!knowledge_step)
    spdlog::warn("knowledge source-change reconciliation failed source_scope={} reason={}",
                 knowledge::privacy_safe_source_scope(source), ineligibility_reason(knowledge_step.error().text()));
  return knowledge::knowledge_error(std::string(qmd_step ? knowledge_refresh_failed : derived_stores_refresh_failed));
}

}  // namespace orvane::knowledge_ingest
