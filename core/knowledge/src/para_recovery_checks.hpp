// What recovery may prove about a person's generations before it moves one: a directory
// holds exactly the generation a journal proves, a private capture still holds exactly
// the old generation's names, and each captured member is either those exact bytes or
// an empty tombstone. Nothing here moves, truncates or removes anything.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "para_journal.hpp"
#include "para_exchange.hpp"

namespace orvane::knowledge {

// The destination holds what the record finishes with: nothing for a deletion, else
// its intended generation.
std::expected<void, KnowledgeError> verify_retained_generation(const ParaTransactionManifest& record,
                                                               const std::filesystem::path& destination);
inline std::expected<void, KnowledgeError> target_matches_intended(const ParaTransactionManifest& record,
                                                                   const std::filesystem::path& target) {
  return verify_retained_generation(record, target);
}

// verify_captured_member's answer with the capture kept (its identity and bytes), for
// the re-proofs before a capture journal may be retained.
struct CapturedMemberState {
  enum class Kind : std::uint8_t { Exact, ZeroTombstone };
  Kind kind = Kind::ZeroTombstone;
  KnowledgeCapture capture;
};
std::expected<CapturedMemberState, KnowledgeError> captured_member_state(const std::filesystem::path& member,
                                                                         const ParaFileProof& proof);

// The capture directory lists exactly the proof's names (a name proved twice never
// matches) and is still the directory that was opened.
std::expected<void, KnowledgeError> verify_capture_directory_proof(const std::filesystem::path& capture,
                                                                   const std::vector<std::string>& entry_names);

// The slot holds exactly both members, one still the generation's bytes and the other
// already emptied: a scrub that was cut off halfway. Any doubt is false.
bool slot_partially_scrubbed(const std::filesystem::path& slot, const ParaGenerationProof& generation);

}  // namespace orvane::knowledge
