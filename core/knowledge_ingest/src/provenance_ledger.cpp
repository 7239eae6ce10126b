#include "orvane/knowledge_ingest/provenance_ledger.hpp"

#include <utility>

#include "orvane/base/text/ascii.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance_file.hpp"

namespace orvane::knowledge_ingest {

namespace {

using knowledge::KnowledgeError;
using knowledge::KnowledgeProvenanceManifest;

std::expected<storage::policy_fs::BoundRecoveryDirectory, KnowledgeError> bind_store(const config::Config& config) {
  auto store = knowledge::bind_preservation_store(config);
  if (!store) return std::unexpected(store.error());
  return knowledge::bound_preservation_directory(*store);
}

KnowledgeProvenanceManifest read_manifest(const config::Config& config) {
  auto store = bind_store(config);
  if (!store) return {};
  knowledge::KnowledgeProvenanceRead read = knowledge::read_provenance_manifest(*store);
  return read.trusted ? std::move(read.manifest) : KnowledgeProvenanceManifest{};
}

}  // namespace

KnowledgeProvenanceManifest& ProvenanceLedger::manifest() {
  if (!manifest_) manifest_ = read_manifest(*config_);
  return *manifest_;
}

std::expected<void, KnowledgeError> ProvenanceLedger::changed() {
  unpublished_ = true;
  if (base::text::equals_ignore_ascii_case(config_->knowledge.adapter, "para")) return publish();
  return {};
}

std::expected<void, KnowledgeError> ProvenanceLedger::publish() {
  if (!unpublished_) return {};
  auto store = bind_store(*config_);
  if (!store) return std::unexpected(store.error());
  if (auto published = knowledge::publish_provenance_manifest(*store, config_->knowledge.path, manifest());
      !published)
    return published;
  unpublished_ = false;
  return {};
}

}  // namespace orvane::knowledge_ingest
