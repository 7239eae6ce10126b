// Replacing, removing or creating a PARA person so that the public path always holds
// the complete old generation, the complete new one or nothing, every step recorded in
// the person's journal: the successor is written into the fixed slot, swapped in with
// one atomic exchange and proven, and the previous generation is emptied into the
// slot's tombstone; a removal renames the public directory straight to the parked name
// and empties it there, so no public file is ever seen empty. An error between opening
// and finishing the transaction leaves its active record for recovery.
//
// Whether the items may be public is the caller's to say (it reads live notes, which
// this layer cannot): the exchange asks it after the slot is filled and before anything
// public changes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/para_scope.hpp"

namespace orvane::knowledge {

struct ParaPublicationCheck {
  // The items about to be published (with their publication, if any).
  std::function<std::expected<void, KnowledgeError>()> successor;
  // The previous generation's items.json bytes alone, with no publication: when they
  // still pass, a refused successor leaves the old generation public.
  std::function<std::expected<void, KnowledgeError>(std::string_view items)> prior;
};

// Replaces the inspected generation at `person` by the successor's two members, or
// removes it when neither is given. `private_namespace` is the PARA recovery namespace
// beside the people directory.
std::expected<void, KnowledgeError> exchange_recyclable_generation(const std::filesystem::path& person,
                                                                   const std::filesystem::path& private_namespace,
                                                                   const ParaPersonInspection& inspection,
                                                                   const std::optional<std::string>& items,
                                                                   const std::optional<std::string>& summary,
                                                                   const ParaPublicationCheck* check);

// Publishes a person whose public directory does not exist; a parked tombstone left by
// an earlier removal becomes the fixed slot again. A refusal publishes nothing and
// returns unchanged.
std::expected<void, KnowledgeError> recreate_recyclable_generation(const std::filesystem::path& person,
                                                                   const std::filesystem::path& private_namespace,
                                                                   std::string items, std::string summary,
                                                                   const ParaPublicationCheck* check);

// A person whose summary.md alone was deleted by hand cannot enter a transaction, which
// proves both members: its summary is rendered again from its items under `title` and
// published whole (staged, synced, never over another file). True when it was written;
// false when the person is not such a one.
std::expected<bool, KnowledgeError> restore_deleted_para_summary(const std::filesystem::path& person,
                                                                 const ParaPersonInspection& inspection,
                                                                 std::string_view title);

// A person's `items.json` bytes: the items as a two-space pretty JSON array, members in
// byte order, within 64 MiB ("knowledge reconciliation JSON exceeded its byte bound").
std::expected<std::string, KnowledgeError> serialize_para_items(const std::vector<nlohmann::json>& items);

}  // namespace orvane::knowledge
