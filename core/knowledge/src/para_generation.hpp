// A PARA person generation described by proof instead of by path: its entry names and
// the length and SHA-256 of `items.json` and `summary.md`. A successor is built whole
// in a private staging directory of the namespace, proven member by member, and only
// then handed to the exchange; nothing here touches the public person directory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "para_journal.hpp"

namespace orvane::knowledge {

// One encoded `items.json` (65,536 items of a 5,000-person library), and a successor's
// `items.json` and `summary.md` together.
inline constexpr std::uint64_t para_items_byte_bound = knowledge_object_bound;
inline constexpr std::uint64_t successor_byte_bound = 2 * knowledge_object_bound;
// Staging stops while this many private generations wait in the namespace.
inline constexpr std::size_t private_generation_bound = 64;
// Entries of the private namespace listed by one scan: when counting its generations,
// and in recovery.
inline constexpr std::size_t private_namespace_scan_bound = 65'536;

// The `items.json` bytes of a successor: the items as a two-space pretty JSON array,
// within para_items_byte_bound ("knowledge reconciliation JSON exceeded its byte
// bound"); an item nested deeper than json_depth_bound, or holding text that is not
// UTF-8, is refused instead of being written as something else.
std::expected<std::string, KnowledgeError> encode_para_items(const std::vector<nlohmann::json>& items);

std::expected<ParaFileProof, KnowledgeError> file_proof_of(std::string_view bytes);
// Length first, so a file of another size is never hashed.
bool proof_matches_bytes(std::string_view bytes, const ParaFileProof& proof);

// The proof of an inspected generation: its raw entry names (each must be UTF-8, "PARA
// transaction cannot encode a non-UTF-8 entry"), in ascending byte order, and its
// captured members; no summary bytes gives a null `summary`.
std::expected<ParaGenerationProof, KnowledgeError> generation_proof_of(const std::set<std::string>& entry_names,
                                                                       std::string_view items,
                                                                       const std::optional<std::string>& summary);

// The inspected generation is the one the proof names: the same set of entry names,
// `items.json` and `summary.md` (or its absence) as proved; else "PARA generation did
// not match its durable transaction proof".
std::expected<void, KnowledgeError> proof_matches_generation(const ParaGenerationProof& proof,
                                                             const std::set<std::string>& entry_names,
                                                             std::string_view items,
                                                             const std::optional<std::string>& summary);

// A successor's proof: always both members, in that order.
std::expected<ParaGenerationProof, KnowledgeError> successor_generation_proof(
    const std::vector<SuccessorMember>& members);
// The two-member list, once both together fit successor_byte_bound.
std::expected<std::vector<SuccessorMember>, KnowledgeError> check_successor_byte_bound(std::string items,
                                                                                       std::string summary);

// A successor written and proven in its private staging directory, which stays on disk
// (the exchange or recovery moves it); the handle is closed when this is dropped.
struct StagedSuccessor {
  std::filesystem::path path;
  storage::policy_fs::Handle handle;
  std::vector<SuccessorMember> members;
};

// Stages `members` in a fresh ".orvane-person-publish-" directory of the namespace. The
// seed (the public person path) only feeds the unique name.
std::expected<StagedSuccessor, KnowledgeError> stage_successor_generation(
    const std::filesystem::path& private_namespace, std::string_view seed, const std::vector<SuccessorMember>& members);

}  // namespace orvane::knowledge
