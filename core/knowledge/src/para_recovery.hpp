// The pieces of the PARA recovery pass: one journal outside a pair, the checks of a
// capture transaction's captured members, identity-proved moves, and the hand-off of an
// interrupted recyclable transaction.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/para_recovery.hpp"
#include "para_journal.hpp"
#include "para_journal_file.hpp"

namespace orvane::knowledge {

// Capture journals recovered by one pass.
inline constexpr std::size_t para_legacy_journals_per_pass = 64;

enum class GenerationClaim : std::uint8_t { Claimed, NotClaimed };

// claim_exact_generation with its refusals as knowledge errors.
std::expected<GenerationClaim, KnowledgeError> claim_generation(const std::filesystem::path& source,
                                                                const std::filesystem::path& claim, int expected);

// Recovered items.json bytes parsed as an array within the item and depth bounds
// ("recovered PARA items are malformed" otherwise), then handed to the context.
std::expected<void, KnowledgeError> authorize_recovered_items(std::string_view items_json,
                                                              const ParaRecoveryContext& context);

// One captured member of a capture transaction before the journal may be retained: an
// empty member only once the target is final, exact bytes re-proved through fresh
// handles.
std::expected<void, KnowledgeError> check_captured_member(const std::filesystem::path& member,
                                                          const ParaFileProof& proof,
                                                          const ParaTransactionManifest& record,
                                                          const std::filesystem::path& target);
// summary.md of the capture is neither the proved bytes nor empty.
bool captured_member_unretained(const std::filesystem::path& capture, const ParaFileProof& proof);

// A journal outside a pair: capture transactions here, recyclable ones handed on.
std::expected<void, KnowledgeError> recover_para_transaction(const std::filesystem::path& people_directory,
                                                             const std::filesystem::path& private_namespace,
                                                             const ParaRecoveryContext& context,
                                                             OpenParaJournal& journal);

// A capture journal kept under a ".orvane-person-completed-transaction-" name: its
// capture is scrubbed, or, after a rollback put the capture back, the journal emptied.
std::expected<void, KnowledgeError> recover_retained_transaction(const std::filesystem::path& people_directory,
                                                                 const std::filesystem::path& private_namespace,
                                                                 const OpenParaJournal& journal);

// The active record changed nothing yet: the receipt before it still matches the
// layout, and the slot is the recorded, empty one. A journal that cannot be read is
// the only error; any layout difference is false.
std::expected<bool, KnowledgeError> baseline_still_holds(const std::filesystem::path& people_directory,
                                                         const std::filesystem::path& private_namespace,
                                                         const OpenParaJournal& active);

// An interrupted recyclable transaction whose latest record is active.
std::expected<void, KnowledgeError> recover_recyclable_transaction(const std::filesystem::path& people_directory,
                                                                   const std::filesystem::path& private_namespace,
                                                                   const ParaRecoveryContext& context,
                                                                   OpenParaJournal& active);

}  // namespace orvane::knowledge
