// The write path's side of PARA recovery: recovered items are authorized against the
// live meetings, which only this layer may read, and the pass runs over the configured
// knowledge folder's people directory and private namespace.
#pragma once

#include <expected>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/para_recovery.hpp"

namespace orvane::knowledge_ingest {

// Authorizes recovered items with `config`, which must outlive the context.
knowledge::ParaRecoveryContext para_recovery_context(const config::Config& config);

// Binds the configured PARA people scope and recovers every interrupted transaction in
// it; the caller holds the knowledge policy lock.
std::expected<void, knowledge::KnowledgeError> recover_para_people(const config::Config& config);

}  // namespace orvane::knowledge_ingest
