#include "orvane/knowledge_ingest/para_publication.hpp"

#include "orvane/knowledge/para_recovery.hpp"

#include <utility>

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;

knowledge::ParaPublicationCheck para_publication_check(const ParaAuthorizationContext& context) {
  return knowledge::ParaPublicationCheck{
      [&context] { return authorize_para_publication(context); },
      [&context](std::string_view items) { return authorize_recovered_para_items(*context.config, items); }};
}

std::expected<void, knowledge::KnowledgeError> exchange_recyclable_generation(
    const fs::path& person, const fs::path& private_namespace, const knowledge::ParaPersonInspection& inspection,
    const std::optional<std::string>& items, const std::optional<std::string>& summary,
    const std::optional<ParaAuthorizationContext>& context) {
  if (!context) return knowledge::exchange_recyclable_generation(person, private_namespace, inspection, items, summary,
                                                                 nullptr);
  const knowledge::ParaPublicationCheck check = para_publication_check(*context);
  return knowledge::exchange_recyclable_generation(person, private_namespace, inspection, items, summary, &check);
}

std::expected<void, knowledge::KnowledgeError> recreate_recyclable_generation(const fs::path& person,
                                                                              const fs::path& private_namespace,
                                                                              std::string items, std::string summary,
                                                                              const ParaAuthorizationContext& context) {
  const knowledge::ParaPublicationCheck check = para_publication_check(context);
  return knowledge::recreate_recyclable_generation(person, private_namespace, std::move(items), std::move(summary),
                                                   &check);
}

std::expected<void, knowledge::KnowledgeError> retract_into_fixed_tombstones(
    const fs::path& person, const fs::path& private_namespace, const knowledge::ParaPersonInspection& inspection,
    std::string items, std::string summary, const config::Config& config, std::vector<nlohmann::json> kept) {
  const ParaAuthorizationContext context{&config, std::move(kept), std::nullopt, std::nullopt};
  return exchange_recyclable_generation(person, private_namespace, inspection, std::move(items), std::move(summary),
                                        context);
}

std::expected<knowledge::ParaPeopleScope, knowledge::KnowledgeError> recovered_para_scope(const config::Config& config) {
  auto scope = knowledge::bind_para_people_scope(config);
  if (!scope) return std::unexpected(scope.error());
  if (auto r = knowledge::prepare_private_directory(scope->private_namespace); !r) return std::unexpected(r.error());
  // Its callers rewrite the people next, retracting what no longer passes.
  const knowledge::ParaRecoveryContext recovery{
      [&config](std::string_view items) { return authorize_recovered_para_items(config, items); }, true};
  if (auto r = knowledge::recover_para_transactions(scope->people, scope->private_namespace, recovery); !r)
    return std::unexpected(r.error());
  return scope;
}

}  // namespace orvane::knowledge_ingest
