#include "orvane/knowledge_ingest/para_recovery.hpp"

#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge_ingest/para_authorization.hpp"

namespace orvane::knowledge_ingest {

knowledge::ParaRecoveryContext para_recovery_context(const config::Config& config) {
  return {[&config](std::string_view items) { return authorize_recovered_para_items(config, items); }};
}

std::expected<void, knowledge::KnowledgeError> recover_para_people(const config::Config& config) {
  auto scope = knowledge::bind_para_people_scope(config);
  if (!scope) return std::unexpected(scope.error());
  return knowledge::recover_para_transactions(scope->people, scope->private_namespace, para_recovery_context(config));
}

}  // namespace orvane::knowledge_ingest
