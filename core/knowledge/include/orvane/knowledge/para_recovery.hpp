// Recovery of interrupted PARA person transactions, run before anything rewrites PARA
// person files: every journal of the private namespace is read, and the transaction
// it records is finished, rolled back to its exact old bytes, or reported with what
// was found. The write path holds the knowledge policy lock around it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "orvane/knowledge/error.hpp"

namespace orvane::knowledge {

// What recovery needs from the layer that can read meeting notes.
struct ParaRecoveryContext {
  // Whether recovered items.json bytes may still be published: every item traces to a
  // live, eligible, unchanged meeting. Unset means nothing recovered is authorized.
  std::function<std::expected<void, KnowledgeError>(std::string_view items_json)> authorize_items;
};

// One pass over the private namespace; the first error ends it, and journals
// recovered before it stay recovered. A missing people folder or namespace has
// nothing to recover.
std::expected<void, KnowledgeError> recover_para_transactions(const std::filesystem::path& people_directory,
                                                              const std::filesystem::path& private_namespace,
                                                              const ParaRecoveryContext& context);

}  // namespace orvane::knowledge
