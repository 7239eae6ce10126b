#include "orvane/knowledge_ingest/para_publication.hpp"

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

}  // namespace orvane::knowledge_ingest
