// The fixed recyclable slot of a PARA person and the zero tombstone. A person is never
// rewritten in place: its successor is written into one private slot directory, swapped
// with the public one, and the previous generation is emptied into a tombstone (a
// directory holding exactly an empty "items.json" and an empty "summary.md"). Each
// person has one slot name and one parked name for its whole life, derived from its
// slug, in the private recovery namespace. Nothing here ever deletes, truncates or
// moves a slot or tombstone; a member that holds bytes is refused and left as found.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/file_primitives.hpp"

namespace orvane::knowledge {

inline constexpr std::string_view para_failed_claim_prefix = ".orvane-person-failed-";
// Claim names tried before giving up.
inline constexpr int para_failed_claim_attempts = 100;
// An emptiness proof reads at most this much of a member.
inline constexpr std::uint64_t para_tombstone_proof_bound = knowledge_object_bound;

struct RecyclableSlotPaths {
  std::filesystem::path slot;
  std::filesystem::path parked;
};

// The namespace joined with the two prefixes and the SHA-256 of the target's last
// component, which must be one plain UTF-8 name ("PARA recyclable target name is
// invalid"); a trailing "/" is ignored.
std::expected<RecyclableSlotPaths, KnowledgeError> recyclable_slot_paths(const std::filesystem::path& private_namespace,
                                                                         const std::filesystem::path& target);

// Makes sure the slot is a zero tombstone, creating the directory (0700) and any missing
// member (0600) and syncing each; a member holding bytes or a third entry is refused.
std::expected<void, KnowledgeError> validate_recyclable_slot(const std::filesystem::path& slot);

// The tombstone at the path, proven exact; returns its open handle. Forces 0700.
std::expected<Handle, KnowledgeError> verify_zero_tombstone(const std::filesystem::path& directory);
std::expected<void, KnowledgeError> validate_zero_tombstone(const std::filesystem::path& directory);
bool is_zero_tombstone(const std::filesystem::path& directory);

// Brings a tombstone a crash left partial (or absent) to a whole one. Members present
// must already be empty; nothing with bytes is touched.
std::expected<void, KnowledgeError> complete_partial_tombstone(const std::filesystem::path& directory);

// Removes a tombstone, whole or left partial by an interrupted removal: every member
// must be proven empty, so nothing with bytes is ever unlinked. An absent path is done.
std::expected<void, KnowledgeError> discard_zero_tombstone(const std::filesystem::path& directory);

// Moves the directory at `source` to `claim` without replacing anything, but only while
// `source` still names the directory of `expected`; false when it no longer does (or
// vanished) and nothing moved. A taken claim name is AlreadyExists. Both parents are
// synced once it moved.
std::expected<bool, IoError> claim_exact_generation(const std::filesystem::path& source,
                                                    const std::filesystem::path& claim, int expected);

// Moves a public generation that cannot be reconciled out of the public tree, under a
// fresh ".orvane-person-failed-" name in the namespace; nothing when `source` is no longer
// the directory of `expected`.
std::expected<std::optional<std::filesystem::path>, KnowledgeError> claim_failed_generation(
    const std::filesystem::path& source, const std::filesystem::path& private_namespace, int expected);

}  // namespace orvane::knowledge
