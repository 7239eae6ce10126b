#include "orvane/knowledge_ingest/provenance_record.hpp"

#include <utility>
#include <vector>

#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge/provenance_file.hpp"

namespace orvane::knowledge_ingest {

std::optional<std::string> latest_v2_provenance(const std::filesystem::path& source,
                                                const std::filesystem::path& meetings) {
  const std::vector<std::string> tokens = source_provenance_tokens(source, meetings);
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token)
    if (token->starts_with("v2:")) return *token;
  return std::nullopt;
}

std::expected<void, knowledge::KnowledgeError> record_v2_provenance(const config::Config& config,
                                                                    knowledge::KnowledgeProvenanceManifest& manifest,
                                                                    const EligibleSource& source,
                                                                    std::set<std::string> records) {
  auto token = latest_v2_provenance(source.path, config.output_dir);
  if (!token) return knowledge::knowledge_error("authorized meeting lacks exact v2 provenance");
  auto revision = knowledge::source_revision(source.content);
  if (!revision) return std::unexpected(revision.error());
  manifest.schema = knowledge::provenance_schema;
  manifest.sources[*token] = std::move(*revision);
  manifest.records[*token] = std::move(records);
  if (auto log = knowledge::log_relative_path(config.knowledge)) manifest.managed_logs.insert(std::move(*log));
  return {};
}

std::expected<void, knowledge::KnowledgeError> require_v2_provenance(
    const config::Config& config, const storage::policy_fs::BoundRecoveryDirectory& store,
    const EligibleSource& source, std::set<std::string> records) {
  // Checked before the read, so a source without its token costs nothing.
  if (!latest_v2_provenance(source.path, config.output_dir))
    return knowledge::knowledge_error("authorized meeting lacks exact v2 provenance");
  // An untrusted manifest contributes nothing: what it claimed cannot be proven.
  knowledge::KnowledgeProvenanceManifest manifest = knowledge::read_provenance_manifest(store).manifest;
  if (auto recorded = record_v2_provenance(config, manifest, source, std::move(records)); !recorded) return recorded;
  return knowledge::publish_provenance_manifest(store, config.knowledge.path, manifest);
}

}  // namespace orvane::knowledge_ingest
