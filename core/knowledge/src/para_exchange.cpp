#include "para_exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <set>

#include "orvane/base/util/files.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_generation.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::array<std::string_view, 2> members = {"items.json", "summary.md"};
const std::set<std::string> member_set = {"items.json", "summary.md"};
constexpr std::string_view legacy_refused = "legacy PARA generation cannot enter the recyclable fixed slot";
constexpr std::string_view member_changed = "PARA recyclable slot member changed after its durable intent";
constexpr std::string_view directory_changed = "PARA recyclable slot directory changed after its durable intent";
// A proof reads this much of a member at most, within this long.
constexpr std::uint64_t proof_budget = knowledge_object_bound;
constexpr auto proof_window = std::chrono::seconds(5);

pfs::Deadline proof_deadline() { return std::chrono::steady_clock::now() + proof_window; }

bool plain_name(const fs::path& name) { return pfs::validate_entry_name(name.native()).has_value(); }

// The slot directory and then its parent on stable storage.
std::expected<void, KnowledgeError> sync_slot_and_parent(const fs::path& slot, int handle, std::string_view no_parent) {
  if (auto r = full_sync_fd(handle); !r) return knowledge_error(r.error());
  if (!slot.has_parent_path() || slot.parent_path() == slot) return knowledge_error(std::string(no_parent));
  if (auto r = full_sync_path(slot.parent_path()); !r) return knowledge_error(r.error());
  return {};
}

bool same_object(int fd, const QmdObjectIdentity& identity) {
  const auto held = fd_identity(fd);
  return held && held->device == identity.scope && held->inode == identity.object;
}

// The three recorded identities, tested in the record's order.
std::expected<std::array<QmdObjectIdentity, 3>, KnowledgeError> journal_identities(
    const ParaTransactionManifest& record) {
  if (!record.slot_directory_identity) return knowledge_error("PARA recyclable journal has no slot directory identity");
  if (!record.slot_items_identity) return knowledge_error("PARA recyclable journal has no items slot identity");
  if (!record.slot_summary_identity) return knowledge_error("PARA recyclable journal has no summary slot identity");
  return std::array{*record.slot_directory_identity, *record.slot_items_identity, *record.slot_summary_identity};
}

std::expected<Handle, KnowledgeError> open_recorded_slot(const fs::path& slot, const QmdObjectIdentity& identity) {
  auto opened = open_directory(slot);
  if (!opened || !same_object(opened->get(), identity)) return knowledge_error(std::string(directory_changed));
  return std::move(*opened);
}

}  // namespace

std::expected<RefilledSlot, KnowledgeError> refill_recyclable_slot(const fs::path& slot,
                                                                   const std::vector<SlotMember>& written) {
  if (auto r = validate_recyclable_slot(slot); !r) return std::unexpected(r.error());
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(slot);
  if (!bound) return knowledge_error(bound.error());
  auto directory = open_directory(slot);
  if (!directory) return knowledge_error(directory.error());
  for (const auto& [name, bytes] : written) {
    auto file = bound->bind_exact_file(name);
    if (!file) return knowledge_error(file.error());
    auto length = file->len();
    if (!length) return knowledge_error(length.error());
    if (*length != 0) return knowledge_error("PARA recyclable slot changed before refill");
    auto writer = file->try_clone_exact_file();
    if (!writer) return knowledge_error(writer.error());
    if (::lseek(writer->get(), 0, SEEK_SET) < 0) return knowledge_error(IoError::last_os_error());
    pfs::seam::reach("before write");
    if (auto r = base::util::write_all(writer->get(), bytes); !r) return knowledge_error(r.error());
    pfs::seam::reach("after write");
    if (auto r = full_sync_fd(writer->get()); !r) return knowledge_error(r.error());
    if (auto r = file->recovery_proof_for_exact_bytes_bounded(bytes, proof_budget, proof_deadline()); !r)
      return knowledge_error(r.error());
  }
  if (auto r = sync_slot_and_parent(slot, directory->get(), "PARA recyclable slot has no parent"); !r)
    return std::unexpected(r.error());
  if (auto r = attest_successor_directory(slot, directory->get(), written); !r) return knowledge_error(r.error());
  return RefilledSlot{slot, std::move(*directory), written};
}

std::expected<void, KnowledgeError> exchange_target_with_slot(const fs::path& people, const fs::path& target,
                                                              const fs::path& private_namespace, const fs::path& slot) {
  auto chain = pfs::BoundDirectoryChain::open_absolute(people, false);
  if (!chain) return knowledge_error(chain.error());
  if (auto r = chain->attest(); !r) return knowledge_error(r.error());
  auto live_parent = pfs::BoundRecoveryDirectory::bind_existing(people);
  if (!live_parent) return knowledge_error(live_parent.error());
  auto slot_parent = pfs::BoundRecoveryDirectory::prepare_owner_private(private_namespace);
  if (!slot_parent) return knowledge_error(slot_parent.error());
  const fs::path target_name = target.filename();
  if (!plain_name(target_name)) return knowledge_error("PARA target has no name");
  const fs::path slot_name = slot.filename();
  if (!plain_name(slot_name)) return knowledge_error("PARA slot has no name");
  auto swapped = pfs::BoundRecoveryDirectory::exchange_generation(*live_parent, target_name.native(), *slot_parent,
                                                                   slot_name.native());
  if (!swapped) return knowledge_error(swapped.error());
  return {};
}

std::expected<void, KnowledgeError> enter_fixed_slot(const fs::path& slot, const ParaGenerationProof& proof) {
  const std::set<std::string> proved(proof.entry_names.begin(), proof.entry_names.end());
  if (proved != member_set || proof.entry_names.size() != members.size() || !proof.summary)
    return knowledge_error(std::string(legacy_refused));
  auto listed = scan_directory_bounded(slot, members.size());
  if (!listed) return knowledge_error(listed.error());
  if (*listed != member_set) return knowledge_error(std::string(legacy_refused));
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(slot);
  if (!bound) return knowledge_error(bound.error());
  for (std::string_view name : members) {
    const ParaFileProof& expected = name == "items.json" ? proof.items : *proof.summary;
    auto file = bound->bind_exact_file(name);
    if (!file) return knowledge_error(file.error());
    auto member = verify_captured_member(pfs::join_name(slot, name), expected);
    if (!member) return std::unexpected(member.error());
    if (member->empty) {
      // A retry after an interruption: this member was emptied already.
      if (auto r = file->recovery_proof_for_exact_bytes_bounded("", proof_budget, proof_deadline()); !r)
        return knowledge_error(r.error());
      continue;
    }
    if (auto r = file->recovery_proof_for_exact_bytes_bounded(member->bytes, proof_budget, proof_deadline()); !r)
      return knowledge_error(r.error());
    if (auto r = std::move(*file).truncate_synced(); !r) return knowledge_error(r.error());
  }
  if (auto r = sync_slot_and_parent(slot, bound->current(), "PARA slot has no parent"); !r) return r;
  return validate_zero_tombstone(slot);
}

std::expected<void, KnowledgeError> park_public_tombstone(const fs::path& target, const fs::path& parked) {
  if (pfs::stat_at(AT_FDCWD, parked.native()))
    return knowledge_error("PARA parked tombstone name is already occupied");
  auto tombstone = verify_zero_tombstone(target);
  if (!tombstone) return std::unexpected(tombstone.error());
  auto claimed = claim_exact_generation(target, parked, tombstone->get());
  if (!claimed) return knowledge_error(claimed.error());
  if (!*claimed) return knowledge_error("PARA public tombstone changed before parking");
  if (auto r = ensure_destination_absent(target); !r) return knowledge_error(r.error());
  return validate_zero_tombstone(parked);
}

std::expected<void, KnowledgeError> park_public_generation(const fs::path& target, const fs::path& parked,
                                                           const ParaGenerationProof& proof) {
  if (pfs::stat_at(AT_FDCWD, parked.native()))
    return knowledge_error("PARA parked tombstone name is already occupied");
  auto generation = verify_generation_proof(target, proof);
  if (!generation) return std::unexpected(generation.error());
  auto claimed = claim_exact_generation(target, parked, generation->directory.get());
  if (!claimed) return knowledge_error(claimed.error());
  if (!*claimed) return knowledge_error("PARA public generation changed before parking");
  if (auto r = ensure_destination_absent(target); !r) return knowledge_error(r.error());
  return empty_parked_generation(parked, proof);
}

std::expected<void, KnowledgeError> empty_parked_generation(const fs::path& parked, const ParaGenerationProof& proof) {
  return enter_fixed_slot(parked, proof);
}

std::expected<void, KnowledgeError> reset_slot_from_journal(const fs::path& slot,
                                                            const ParaTransactionManifest& record) {
  auto identities = journal_identities(record);
  if (!identities) return std::unexpected(identities.error());
  auto directory = open_recorded_slot(slot, (*identities)[0]);
  if (!directory) return std::unexpected(directory.error());
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(slot);
  if (!bound) return knowledge_error(bound.error());
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto file = bound->bind_exact_file(members[i]);
    if (!file) return knowledge_error(file.error());
    auto second = file->try_clone_exact_file();
    if (!second || !same_object(second->get(), (*identities)[i + 1]))
      return knowledge_error(std::string(member_changed));
    if (auto r = std::move(*file).truncate_synced(); !r) return knowledge_error(r.error());
  }
  if (auto r = sync_slot_and_parent(slot, directory->get(), "PARA slot has no parent"); !r) return r;
  return validate_zero_tombstone(slot);
}

std::expected<void, KnowledgeError> verify_slot_against_journal(const fs::path& slot,
                                                                const ParaTransactionManifest& record) {
  auto identities = journal_identities(record);
  if (!identities) return std::unexpected(identities.error());
  auto directory = open_recorded_slot(slot, (*identities)[0]);
  if (!directory) return std::unexpected(directory.error());
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto member = open_regular_file(pfs::join_name(slot, members[i]));
    if (!member || !same_object(member->get(), (*identities)[i + 1]))
      return knowledge_error(std::string(member_changed));
  }
  return validate_zero_tombstone(slot);
}

std::expected<CapturedMember, KnowledgeError> verify_captured_member(const fs::path& member,
                                                                     const ParaFileProof& proof) {
  auto capture = capture_object_for_preservation(member, knowledge_object_bound);
  if (!capture) return knowledge_error(capture.error());
  if (capture->is_symlink || capture->links != 1)
    return knowledge_error("PARA captured member is not an exact single-link regular file");
  if (capture->bytes.empty()) return CapturedMember{true, {}};
  if (!proof_matches_bytes(capture->bytes, proof))
    return knowledge_error("PARA captured member matched neither manifest bytes nor a zero tombstone");
  return CapturedMember{false, std::move(capture->bytes)};
}

std::expected<ParaPersonInspection, KnowledgeError> verify_generation_proof(const fs::path& directory,
                                                                            const ParaGenerationProof& proof) {
  auto inspection = inspect_para_person(directory);
  if (!inspection) return std::unexpected(inspection.error());
  std::optional<std::string> summary;
  if (inspection->summary) summary = inspection->summary->bytes;
  if (auto r = proof_matches_generation(proof, inspection->entry_names, inspection->items.bytes, summary); !r)
    return std::unexpected(r.error());
  return std::move(*inspection);
}

bool matches_generation_proof(const fs::path& directory, const ParaGenerationProof& proof) {
  return verify_generation_proof(directory, proof).has_value();
}

}  // namespace orvane::knowledge
