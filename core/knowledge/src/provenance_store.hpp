// The store a provenance step writes into, bound again as an owner-private directory
// (made 0700 if it was not) and shown to be the very directory the caller bound.
#pragma once

#include <expected>

#include "orvane/knowledge/error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

// "private provenance namespace changed during publication" when the path now names
// another directory.
std::expected<storage::policy_fs::BoundRecoveryDirectory, KnowledgeError> owner_private_store(
    const storage::policy_fs::BoundRecoveryDirectory& store);

}  // namespace orvane::knowledge
