#include "para_recovery_checks.hpp"

#include <set>

#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "para_generation.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::string_view capture_changed = "PARA capture changed from its manifest directory proof";

}  // namespace

std::expected<void, KnowledgeError> verify_retained_generation(const ParaTransactionManifest& record,
                                                               const fs::path& destination) {
  if (!record.intended) {
    if (auto absent = ensure_destination_absent(destination); !absent) return knowledge_error(absent.error());
    return {};
  }
  auto verified = verify_generation_proof(destination, *record.intended);
  if (!verified) return std::unexpected(verified.error());
  return {};
}

std::expected<CapturedMemberState, KnowledgeError> captured_member_state(const fs::path& member,
                                                                         const ParaFileProof& proof) {
  auto capture = capture_object_for_preservation(member, para_member_bound);
  if (!capture) return knowledge_error(capture.error());
  if (capture->is_symlink || capture->links != 1 || capture->inode == 0)
    return knowledge_error("PARA captured member is not an exact single-link regular file");
  if (capture->bytes.empty()) return CapturedMemberState{CapturedMemberState::Kind::ZeroTombstone, std::move(*capture)};
  if (proof_matches_bytes(capture->bytes, proof))
    return CapturedMemberState{CapturedMemberState::Kind::Exact, std::move(*capture)};
  return knowledge_error("PARA captured member matched neither manifest bytes nor a zero tombstone");
}

std::expected<void, KnowledgeError> verify_capture_directory_proof(const fs::path& capture,
                                                                   const std::vector<std::string>& entry_names) {
  auto opened = open_directory(capture);
  if (!opened) return knowledge_error(opened.error());
  const std::set<std::string> proved(entry_names.begin(), entry_names.end());
  if (proved.size() != entry_names.size()) return knowledge_error(std::string(capture_changed));
  auto listed = scan_directory_bounded_at(opened->get(), para_person_entry_bound);
  if (!listed) return knowledge_error(listed.error());
  if (*listed != proved || !path_matches_fd(opened->get(), capture))
    return knowledge_error(std::string(capture_changed));
  return {};
}

bool slot_partially_scrubbed(const fs::path& slot, const ParaGenerationProof& generation) {
  if (!generation.summary) return false;
  auto listed = scan_directory_bounded(slot, 2);
  if (!listed || *listed != std::set<std::string>{"items.json", "summary.md"}) return false;
  auto items = captured_member_state(pfs::join_name(slot, "items.json"), generation.items);
  auto summary = captured_member_state(pfs::join_name(slot, "summary.md"), *generation.summary);
  if (!items || !summary) return false;
  using Kind = CapturedMemberState::Kind;
  return (items->kind == Kind::Exact) != (summary->kind == Kind::Exact);
}

}  // namespace orvane::knowledge
