// The moves of a person's fixed slot between two durable journal steps: refill the empty
// slot with a successor in its own files, swap it with the public person directory,
// empty the generation the swap left at the slot name back into a zero tombstone, move
// a removed person to its parked name and empty it there, and scrub or check the slot
// against the identities the journal recorded. Each step re-checks exactly the objects it changes
// and is on stable storage before it returns; none deletes anything or restores bytes
// after a failure, so what a failure leaves is what the journal already describes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "para_journal.hpp"

namespace orvane::knowledge {

// One member to write into the slot: "items.json" or "summary.md" and its whole content.
using SlotMember = SuccessorMember;

// A refilled slot, held by the caller until the exchange has been attested.
struct RefilledSlot {
  std::filesystem::path slot;
  Handle directory;
  std::vector<SlotMember> members;
};

// Writes each member into the slot's own empty file (so the inodes the journal recorded
// stay valid), syncs and proves it, then syncs the slot and its parent and attests the
// slot as exactly these members. A member that is no longer empty is "PARA recyclable
// slot changed before refill" and keeps its bytes.
std::expected<RefilledSlot, KnowledgeError> refill_recyclable_slot(const std::filesystem::path& slot,
                                                                   const std::vector<SlotMember>& members);

// One atomic exchange of the public person directory with the slot, made only while
// both are the directories opened; both parents are synced after.
std::expected<void, KnowledgeError> exchange_target_with_slot(const std::filesystem::path& people,
                                                              const std::filesystem::path& target,
                                                              const std::filesystem::path& private_namespace,
                                                              const std::filesystem::path& slot);

// Empties the generation at the slot name against its proof, member by member; a member
// already empty (a retry) is accepted. The slot keeps its inodes and ends a tombstone.
std::expected<void, KnowledgeError> enter_fixed_slot(const std::filesystem::path& slot,
                                                     const ParaGenerationProof& proof);

// Moves a public tombstone to the parked name, never over anything (a dangling link
// counts), and only while the public name still holds the tombstone checked. Removals
// no longer leave one; recovery still finishes those that earlier builds left.
std::expected<void, KnowledgeError> park_public_tombstone(const std::filesystem::path& target,
                                                          const std::filesystem::path& parked);

// Removes the public generation proved as `proof`: its directory is renamed straight to
// the parked name (never over anything, and only while the directory proved is still
// the one at `target`), then emptied there against the proof into a zero tombstone.
// The public name goes from the whole generation to nothing in one rename, so no
// interruption shows an empty member in public view; one cut off after the rename
// leaves the generation whole or half emptied at the parked name, and is finished by
// calling empty_parked_generation.
std::expected<void, KnowledgeError> park_public_generation(const std::filesystem::path& target,
                                                           const std::filesystem::path& parked,
                                                           const ParaGenerationProof& proof);
// The parked generation (whole, half emptied or already a tombstone) emptied against
// its proof; the slot rules of enter_fixed_slot apply.
std::expected<void, KnowledgeError> empty_parked_generation(const std::filesystem::path& parked,
                                                            const ParaGenerationProof& proof);

// Truncates the slot's members back to zero, but only while the slot and both members
// are the objects whose identities the record holds.
std::expected<void, KnowledgeError> reset_slot_from_journal(const std::filesystem::path& slot,
                                                            const ParaTransactionManifest& record);
// The same identities, and a zero tombstone; changes nothing but the slot's mode.
std::expected<void, KnowledgeError> verify_slot_against_journal(const std::filesystem::path& slot,
                                                                const ParaTransactionManifest& record);

// ---- Checks against proofs -----------------------------------------------------------

// A captured member is empty (a zero tombstone's file) or holds exactly the proof's
// bytes (returned); it must be one single-link regular file either way.
struct CapturedMember {
  bool empty = false;
  std::string bytes;  // when not empty
};
std::expected<CapturedMember, KnowledgeError> verify_captured_member(const std::filesystem::path& member,
                                                                     const ParaFileProof& proof);

// The directory inspected as one person generation matches the proof; its inspection.
std::expected<ParaPersonInspection, KnowledgeError> verify_generation_proof(const std::filesystem::path& directory,
                                                                            const ParaGenerationProof& proof);

// The directory (not followed) is a person generation matching the proof.
bool matches_generation_proof(const std::filesystem::path& directory, const ParaGenerationProof& proof);

}  // namespace orvane::knowledge
