// The provenance manifest as one knowledge update holds it. The update's steps (the
// sweep, the targeted retraction, the record of what was written) each change the
// manifest; at full scale it is some 15 MiB, so reading and publishing it once a step
// cost more than the steps. The ledger reads it at its first use and publishes it when
// its owner says, through the manifest's one durable publication. Held under the
// knowledge policy lock, so what was read stays what is on disk until it is published.
#pragma once

#include <expected>
#include <optional>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/provenance.hpp"

namespace orvane::knowledge_ingest {

class ProvenanceLedger {
 public:
  explicit ProvenanceLedger(const config::Config& config) : config_(&config) {}

  // What the manifest proves: nothing when its store cannot be bound or the file
  // cannot be believed, so whatever it would have vouched for is retracted.
  knowledge::KnowledgeProvenanceManifest& manifest();

  // A step changed the manifest. The PARA layout's authorization reads the manifest
  // from disk while it writes and reconciles, so there the change is published at once.
  std::expected<void, knowledge::KnowledgeError> changed();

  // Publishes the manifest as it stands when a step changed it since the last
  // publication; otherwise does nothing.
  std::expected<void, knowledge::KnowledgeError> publish();

  bool unpublished() const { return unpublished_; }

 private:
  const config::Config* config_;
  std::optional<knowledge::KnowledgeProvenanceManifest> manifest_;
  bool unpublished_ = false;
};

}  // namespace orvane::knowledge_ingest
