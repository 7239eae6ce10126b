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
  // Set by a caller that rewrites the people right after recovery. An interrupted
  // transaction then settles on the generation it left public (the old one while the
  // successor was still being written, the successor once exchanged) even when its
  // items no longer pass: the rewrite retracts what is stale, where removing the
  // person would take every other meeting's facts with it.
  bool rewrite_follows = false;
};

// One pass over the private namespace; the first error ends it, and journals
// recovered before it stay recovered. A missing people folder or namespace has
// nothing to recover.
std::expected<void, KnowledgeError> recover_para_transactions(const std::filesystem::path& people_directory,
                                                              const std::filesystem::path& private_namespace,
                                                              const ParaRecoveryContext& context);

}  // namespace orvane::knowledge
