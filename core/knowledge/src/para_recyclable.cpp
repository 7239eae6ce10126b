#include "orvane/knowledge/para_recyclable.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"
#include "para_exchange.hpp"
#include "para_generation.hpp"
#include "para_lifecycle.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

bool has_parent(const fs::path& path) { return path.has_parent_path() && path.parent_path() != path; }

// Any status, even of a dangling link, means something stands there.
bool occupied(const fs::path& path) { return pfs::stat_at(AT_FDCWD, path.native()).has_value(); }

// The directory at `path` is still the inspected generation: the same directory, the
// same entries, the captured members unchanged.
bool holds_inspected(const fs::path& path, const ParaPersonInspection& inspection) {
  if (!path_matches_fd(inspection.directory.get(), path)) return false;
  auto listed = scan_directory_bounded(path, para_person_entry_bound);
  if (!listed || *listed != inspection.entry_names) return false;
  if (!path_matches_capture(pfs::join_name(path, "items.json"), inspection.items)) return false;
  return !inspection.summary || path_matches_capture(pfs::join_name(path, "summary.md"), *inspection.summary);
}

std::expected<QmdObjectIdentity, KnowledgeError> identity_of_fd(int fd) {
  const auto identity = fd_identity(fd);
  if (!identity) return knowledge_error(IoError::last_os_error());
  return QmdObjectIdentity{identity->device, identity->inode};
}

// The slot's identities, taken while it is still the empty tombstone held by `slot`.
std::expected<void, KnowledgeError> record_slot_identities(const fs::path& slot_path, int slot,
                                                           ParaTransactionManifest& record) {
  auto directory = identity_of_fd(slot);
  if (!directory) return std::unexpected(directory.error());
  record.slot_directory_identity = *directory;
  for (std::string_view name : {"items.json", "summary.md"}) {
    auto member = open_regular_file(pfs::join_name(slot_path, name));
    if (!member) return knowledge_error(member.error());
    auto identity = identity_of_fd(member->get());
    if (!identity) return std::unexpected(identity.error());
    (name == "items.json" ? record.slot_items_identity : record.slot_summary_identity) = *identity;
  }
  return {};
}

std::expected<void, KnowledgeError> utf8_names(const fs::path& person, const fs::path& slot) {
  if (!base::text::valid_utf8(person.filename().native())) return knowledge_error("PARA target name is invalid");
  if (!base::text::valid_utf8(slot.filename().native())) return knowledge_error("PARA slot name is invalid");
  return {};
}

ParaTransactionManifest described_record(const fs::path& person, const fs::path& slot) {
  ParaTransactionManifest record;
  record.schema = 2;
  record.target_name = person.filename().native();
  record.capture_name = slot.filename().native();
  record.journal_state = JournalState::Active;
  return record;
}

// Everything one exchange works on, so its failure paths can share it.
struct Exchange {
  fs::path person;
  fs::path people;
  fs::path private_namespace;
  RecyclableSlotPaths names;
  const ParaPersonInspection& inspection;
  std::vector<SlotMember> members;  // empty for a removal
  OpenedRecyclableTransaction transaction;
  std::optional<RefilledSlot> refilled;
};

// The slot's successor scrubbed, the old generation moved whole to the parked name and
// emptied there, and the transaction finished as a removal.
std::expected<void, KnowledgeError> retract_whole_person(const Exchange& x) {
  if (x.refilled) {
    if (auto r = enter_fixed_slot(x.names.slot, *x.transaction.record.intended); !r) return r;
  }
  if (auto r = park_public_generation(x.person, x.names.parked, x.transaction.record.old); !r) return r;
  return complete_recyclable_transaction(x.transaction, x.people, x.private_namespace, true);
}

// A refused successor. When the old items still pass on their own, only the successor
// goes: the slot is scrubbed, the transaction retired, the old generation stays public.
std::expected<void, KnowledgeError> refuse_successor(const Exchange& x, const ParaPublicationCheck& check,
                                                     const KnowledgeError& refusal) {
  if (check.prior && check.prior(x.inspection.items.bytes)) {
    if (x.refilled) {
      if (auto r = enter_fixed_slot(x.names.slot, *x.transaction.record.intended); !r) return r;
    }
    if (auto r = retire_active_journal(x.transaction, x.private_namespace); !r) return r;
    return std::unexpected(refusal);
  }
  if (auto r = retract_whole_person(x); !r) return r;
  return knowledge_error(fmt::format(
      "PARA successor authorization failed ({}); the prior generation was retracted into fixed zero tombstones",
      refusal.text()));
}

// The published successor did not prove. The suspect directory and the intended bytes
// are kept privately; once the suspect is claimed out of the public tree the person is
// left removed, with a parked tombstone so that the removal is a layout the journal can
// settle.
std::expected<void, KnowledgeError> keep_unproven_successor(const Exchange& x, const IoError& attestation) {
  auto claimed = claim_failed_generation(x.person, x.private_namespace, x.refilled->directory.get());
  if (!claimed) return std::unexpected(claimed.error());
  auto retained = stage_successor_generation(x.private_namespace, x.person.native(), x.members);
  if (!retained) return std::unexpected(retained.error());
  if (*claimed) {
    if (auto r = enter_fixed_slot(x.names.slot, x.transaction.record.old); !r) return r;
    if (auto r = complete_partial_tombstone(x.names.parked); !r) return r;
    if (auto r = complete_recyclable_transaction(x.transaction, x.people, x.private_namespace, true); !r) return r;
  }
  return knowledge_error(fmt::format(
      "PARA recyclable successor proof failed ({}); suspect exact generation claim={}; intended bytes retained at {}",
      attestation.text(), *claimed ? claimed->value().filename().string() : std::string("pathname winner preserved"),
      retained->path.string()));
}

}  // namespace

std::expected<void, KnowledgeError> exchange_recyclable_generation(const fs::path& person,
                                                                   const fs::path& private_namespace,
                                                                   const ParaPersonInspection& inspection,
                                                                   const std::optional<std::string>& items,
                                                                   const std::optional<std::string>& summary,
                                                                   const ParaPublicationCheck* check) {
  if (!has_parent(person)) return knowledge_error("PARA person has no parent");
  if (!holds_inspected(person, inspection)) return knowledge_error("PARA person changed before its recyclable exchange");
  std::optional<std::string> old_summary;
  if (inspection.summary) old_summary = inspection.summary->bytes;
  auto old = generation_proof_of(inspection.entry_names, inspection.items.bytes, old_summary);
  if (!old) return std::unexpected(old.error());
  if (!inspection.summary || inspection.entry_names != std::set<std::string>{"items.json", "summary.md"})
    return knowledge_error("legacy PARA generation must be reconciled before fixed-slot recycling");
  auto names = recyclable_slot_paths(private_namespace, person);
  if (!names) return std::unexpected(names.error());
  if (occupied(names->parked))
    return knowledge_error("PARA parked deletion tombstone is inconsistent with an active person");
  if (items.has_value() != summary.has_value()) return knowledge_error("PARA successor generation was incomplete");
  std::vector<SlotMember> members;
  if (items) {
    auto bounded = check_successor_byte_bound(*items, *summary);
    if (!bounded) return std::unexpected(bounded.error());
    members = std::move(*bounded);
  }
  if (auto r = validate_recyclable_slot(names->slot); !r) return r;
  auto slot = verify_zero_tombstone(names->slot);
  if (!slot) return std::unexpected(slot.error());
  if (auto r = utf8_names(person, names->slot); !r) return r;

  ParaTransactionManifest record = described_record(person, names->slot);
  record.old = std::move(*old);
  if (!members.empty()) {
    auto intended = successor_generation_proof(members);
    if (!intended) return std::unexpected(intended.error());
    record.intended = std::move(*intended);
    record.stage_name = record.capture_name;
  }
  if (auto r = record_slot_identities(names->slot, slot->get(), record); !r) return r;

  const fs::path people = person.parent_path();
  auto transaction = open_recyclable_transaction(people, private_namespace, record);
  if (!transaction) return std::unexpected(transaction.error());
  Exchange x{person, people, private_namespace, *names, inspection, std::move(members), std::move(*transaction), {}};

  if (!x.members.empty()) {
    auto refilled = refill_recyclable_slot(x.names.slot, x.members);
    if (!refilled) return std::unexpected(refilled.error());
    x.refilled = std::move(*refilled);
  }
  if (check && check->successor) {
    if (auto verdict = check->successor(); !verdict) return refuse_successor(x, *check, verdict.error());
  }
  if (!x.refilled) {
    // A removal never swaps a tombstone into public view: the person leaves in one rename.
    if (auto r = park_public_generation(person, x.names.parked, x.transaction.record.old); !r) return r;
    if (auto r = validate_zero_tombstone(x.names.slot); !r) return r;
    return complete_recyclable_transaction(x.transaction, people, private_namespace, false);
  }

  if (auto r = exchange_target_with_slot(people, person, private_namespace, x.names.slot); !r) return r;
  if (!holds_inspected(x.names.slot, inspection))
    return knowledge_error("PARA exact old generation did not arrive in its fixed slot");
  if (auto r = attest_successor_directory(person, x.refilled->directory.get(), x.members); !r)
    return keep_unproven_successor(x, r.error());
  pfs::seam::reach("para: successor published");
  if (auto r = enter_fixed_slot(x.names.slot, x.transaction.record.old); !r) return r;
  if (auto r = attest_successor_directory(person, x.refilled->directory.get(), x.members); !r)
    return knowledge_error(r.error());
  if (auto r = validate_zero_tombstone(x.names.slot); !r) return r;
  return complete_recyclable_transaction(x.transaction, people, private_namespace, false);
}

std::expected<bool, KnowledgeError> restore_deleted_para_summary(const fs::path& person,
                                                                 const ParaPersonInspection& inspection,
                                                                 std::string_view title) {
  if (inspection.summary || inspection.entry_names != std::set<std::string>{"items.json"}) return false;
  const nlohmann::json parsed = nlohmann::json::parse(inspection.items.bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array())
    return knowledge_error("PARA summary.md was deleted and items.json is malformed; the person was left as it is");
  auto summary = render_para_summary(title, std::vector<nlohmann::json>(parsed.begin(), parsed.end()));
  if (!summary) return std::unexpected(summary.error());
  auto directory = pfs::BoundRecoveryDirectory::bind_existing(person);
  if (!directory) return knowledge_error(directory.error());
  auto staged = pfs::StagedFile::create(
      *directory, [](std::string_view nonce) { return fmt::format(".orvane-publish-summary-{}.tmp", nonce); }, 0600);
  if (!staged) return knowledge_error(staged.error());
  if (auto r = staged->write(*summary); !r) return knowledge_error(r.error());
  if (auto r = staged->publish_no_replace("summary.md"); !r) return knowledge_error(r.error());
  return true;
}

std::expected<std::string, KnowledgeError> serialize_para_items(const std::vector<nlohmann::json>& items) {
  return encode_para_items(items);
}

std::expected<void, KnowledgeError> recreate_recyclable_generation(const fs::path& person,
                                                                   const fs::path& private_namespace, std::string items,
                                                                   std::string summary,
                                                                   const ParaPublicationCheck* check) {
  if (auto r = ensure_destination_absent(person); !r) return knowledge_error(r.error());
  if (!has_parent(person)) return knowledge_error("PARA person has no parent");
  auto names = recyclable_slot_paths(private_namespace, person);
  if (!names) return std::unexpected(names.error());
  if (auto r = validate_recyclable_slot(names->slot); !r) return r;
  auto members = check_successor_byte_bound(std::move(items), std::move(summary));
  if (!members) return std::unexpected(members.error());
  auto intended = successor_generation_proof(*members);
  if (!intended) return std::unexpected(intended.error());
  auto slot = verify_zero_tombstone(names->slot);
  if (!slot) return std::unexpected(slot.error());
  if (auto r = utf8_names(person, names->slot); !r) return r;

  ParaTransactionManifest record = described_record(person, names->slot);
  record.stage_name = record.capture_name;
  record.old = *intended;
  record.intended = std::move(*intended);
  if (auto r = record_slot_identities(names->slot, slot->get(), record); !r) return r;
  record.baseline_deleted = true;
  record.baseline_parked = occupied(names->parked);

  const fs::path people = person.parent_path();
  auto transaction = open_recyclable_transaction(people, private_namespace, record);
  if (!transaction) return std::unexpected(transaction.error());
  auto refilled = refill_recyclable_slot(names->slot, *members);
  if (!refilled) return std::unexpected(refilled.error());
  if (check && check->successor) {
    if (auto verdict = check->successor(); !verdict) {
      if (auto r = enter_fixed_slot(names->slot, *transaction->record.intended); !r) return r;
      if (auto r = retire_active_journal(*transaction, private_namespace); !r) return r;
      return std::unexpected(verdict.error());
    }
  }

  auto claimed = claim_exact_generation(names->slot, person, slot->get());
  if (!claimed) return knowledge_error(claimed.error());
  if (!*claimed) return knowledge_error("PARA fixed successor changed before publication");
  if (auto r = attest_successor_directory(person, slot->get(), *members); !r) return knowledge_error(r.error());
  pfs::seam::reach("para: successor published");
  if (record.baseline_parked) {
    auto parked = verify_zero_tombstone(names->parked);
    if (!parked) return std::unexpected(parked.error());
    auto reused = claim_exact_generation(names->parked, names->slot, parked->get());
    if (!reused) return knowledge_error(reused.error());
    if (!*reused) return knowledge_error("PARA parked tombstone changed during recreation");
  } else if (auto r = validate_recyclable_slot(names->slot); !r) {
    return r;
  }
  if (auto r = validate_zero_tombstone(names->slot); !r) return r;
  if (auto r = ensure_destination_absent(names->parked); !r) return knowledge_error(r.error());
  if (auto r = full_sync_path(people); !r) return knowledge_error(r.error());
  if (auto r = full_sync_path(private_namespace); !r) return knowledge_error(r.error());
  return complete_recyclable_transaction(*transaction, people, private_namespace, false);
}

}  // namespace orvane::knowledge
