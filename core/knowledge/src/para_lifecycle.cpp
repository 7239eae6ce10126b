#include "para_lifecycle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_exchange.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

using Kind = RecyclableJournalRead::Kind;

const RecyclableJournalRead& file_of(const JournalPairRead& pair, PairSide side) {
  return side == PairSide::A ? pair.a : pair.b;
}
const fs::path& path_of(const JournalPairRead& pair, PairSide side) {
  return side == PairSide::A ? pair.a_path : pair.b_path;
}
PairSide other(PairSide side) { return side == PairSide::A ? PairSide::B : PairSide::A; }

// The pair's newest terminal receipt (the `.b` file's on equal sequences).
std::optional<PairSide> newest_terminal(const JournalPairRead& pair) {
  std::optional<PairSide> newest;
  for (PairSide side : {PairSide::A, PairSide::B}) {
    const auto& file = file_of(pair, side);
    if (file.kind != Kind::Record || !file.record || !is_terminal(*file.record)) continue;
    if (!newest || file.record->sequence >= file_of(pair, *newest).record->sequence) newest = side;
  }
  return newest;
}

std::expected<void, KnowledgeError> same_target(const JournalPairRead& pair, const ParaTransactionManifest& described) {
  for (const auto* file : {&pair.a, &pair.b}) {
    if (file->kind != Kind::Record || !file->record) continue;
    const auto& record = *file->record;
    if (record.schema != 2 || record.target_name != described.target_name ||
        record.capture_name != described.capture_name)
      return knowledge_error("PARA recyclable journal belongs to another target");
  }
  return {};
}

std::expected<void, KnowledgeError> slot_is_the_targets(const fs::path& people, const fs::path& private_namespace,
                                                        const ParaTransactionManifest& described) {
  auto slots = recyclable_slot_paths(private_namespace, pfs::join_name(people, described.target_name));
  if (!slots) return std::unexpected(slots.error());
  const std::string slot_name = slots->slot.filename().native();
  if (!base::text::valid_utf8(slot_name)) return knowledge_error("PARA recyclable slot name is invalid");
  if (slot_name != described.capture_name)
    return knowledge_error("PARA recyclable journal selected another target's slot");
  return {};
}

// A deleted layout a baseline can describe: no public person, the slot still the
// zero tombstone the described record identified, the parked name absent or a
// tombstone. Its `baseline_parked`, or none when the layout is another.
std::optional<bool> deleted_layout(const fs::path& people, const fs::path& private_namespace,
                                   const ParaTransactionManifest& described) {
  auto names = recyclable_names(private_namespace, described.target_name);
  if (!names) return std::nullopt;
  if (!ensure_destination_absent(pfs::join_name(people, described.target_name))) return std::nullopt;
  if (!verify_slot_against_journal(names->slot, described)) return std::nullopt;
  if (ensure_destination_absent(names->parked)) return false;
  if (is_zero_tombstone(names->parked)) return true;
  return std::nullopt;
}

}  // namespace

const TerminalLayoutChecks& para_terminal_checks() {
  static const TerminalLayoutChecks checks{
      [](const fs::path& person, const ParaGenerationProof& proof) -> std::expected<void, KnowledgeError> {
        if (auto r = verify_generation_proof(person, proof); !r) return std::unexpected(r.error());
        return {};
      },
      [](const fs::path& directory) { return validate_zero_tombstone(directory); }};
  return checks;
}

std::expected<void, KnowledgeError> check_terminal_receipt(const fs::path& people_directory,
                                                           const fs::path& private_namespace,
                                                           const ParaTransactionManifest& record) {
  return check_terminal_receipt(people_directory, private_namespace, record, para_terminal_checks());
}

std::expected<OpenedRecyclableTransaction, KnowledgeError> open_recyclable_transaction(
    const fs::path& people, const fs::path& private_namespace, const ParaTransactionManifest& described) {
  auto names = recyclable_names(private_namespace, described.target_name);
  if (!names) return std::unexpected(names.error());
  auto pair = read_journal_pair(*names);
  if (!pair) return std::unexpected(pair.error());
  if (auto r = slot_is_the_targets(people, private_namespace, described); !r) return std::unexpected(r.error());
  if (auto r = same_target(*pair, described); !r) return std::unexpected(r.error());

  ParaTransactionManifest receipt;
  PairSide receipt_side = PairSide::A;
  if (auto newest = newest_terminal(*pair)) {
    receipt_side = *newest;
    receipt = *file_of(*pair, receipt_side).record;
  } else {
    receipt = described;
    receipt.journal_state = JournalState::Baseline;
    receipt.sequence = 0;
    receipt.prior_sequence.reset();
    if (auto r = check_terminal_receipt(people, private_namespace, receipt); !r) return std::unexpected(r.error());
    auto published = publish_recyclable_journal(pair->a_path, receipt, false);
    if (!published) return std::unexpected(published.error());
  }

  if (auto stale = check_terminal_receipt(people, private_namespace, receipt); !stale) {
    // The layout moved on behind a settled pair. A new baseline may describe it only when
    // the other file is free and the receipt's own file still holds it.
    const fs::path& stale_path = path_of(*pair, receipt_side);
    if (!other_pair_file_absent(*pair, stale_path)) return std::unexpected(stale.error());
    auto held = pair_record_handle(*pair, stale_path, receipt.sequence);
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::unexpected(stale.error());
    ParaTransactionManifest rebaseline = described;
    if (described.baseline_deleted) {
      // A quarantined or user-deleted person: its public directory is gone, and the
      // receipt of its last publication can never match again.
      auto parked = deleted_layout(people, private_namespace, described);
      if (!parked) return std::unexpected(stale.error());
      rebaseline.baseline_parked = *parked;
    } else {
      rebaseline.baseline_parked = false;
    }
    auto sequence = rebaseline_sequence_after(receipt.sequence);
    if (!sequence) return std::unexpected(sequence.error());
    rebaseline.sequence = *sequence;
    rebaseline.journal_state = JournalState::Baseline;
    rebaseline.prior_sequence.reset();
    if (auto r = check_terminal_receipt(people, private_namespace, rebaseline); !r) return std::unexpected(r.error());
    const fs::path& fresh_path = path_of(*pair, other(receipt_side));
    auto published = publish_recyclable_journal(fresh_path, rebaseline, false);
    if (!published) return std::unexpected(published.error());
    if (auto r = reset_recyclable_journal(stale_path, (*held)->get()); !r) return std::unexpected(r.error());
    receipt = std::move(rebaseline);
    receipt_side = other(receipt_side);
  }

  if (auto r = check_terminal_receipt(people, private_namespace, receipt); !r) return std::unexpected(r.error());
  ParaTransactionManifest active = described;
  auto sequence = active_sequence_after(receipt.sequence);
  if (!sequence) return std::unexpected(sequence.error());
  active.sequence = *sequence;
  active.journal_state = JournalState::Active;
  active.prior_sequence = receipt.sequence;
  const fs::path active_path = path_of(*pair, other(receipt_side));
  auto handle = publish_recyclable_journal(active_path, active, false);
  if (!handle) return std::unexpected(handle.error());
  return OpenedRecyclableTransaction{std::move(active), active_path, std::move(*handle)};
}

std::expected<void, KnowledgeError> complete_recyclable_transaction(const OpenedRecyclableTransaction& transaction,
                                                                    const fs::path& people,
                                                                    const fs::path& private_namespace,
                                                                    bool as_deletion) {
  if (auto r = full_sync_path(people); !r) return knowledge_error(r.error());
  if (auto r = full_sync_path(private_namespace); !r) return knowledge_error(r.error());
  auto bytes = encode_para_journal(transaction.record);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = attest_publication(transaction.path, transaction.handle.get(), *bytes); !r) return knowledge_error(r.error());

  auto names = recyclable_names(private_namespace, transaction.record.target_name);
  if (!names) return std::unexpected(names.error());
  const fs::path& receipt_path = transaction.path == names->journal_a ? names->journal_b : names->journal_a;
  if (transaction.path != names->journal_a && transaction.path != names->journal_b)
    return knowledge_error("PARA recyclable journal pathname does not match its target");

  ParaTransactionManifest receipt = transaction.record;
  if (as_deletion) receipt.intended.reset();
  auto sequence = completed_sequence_after(transaction.record.sequence);
  if (!sequence) return std::unexpected(sequence.error());
  receipt.sequence = *sequence;
  receipt.journal_state = JournalState::Completed;
  if (auto r = check_terminal_receipt(people, private_namespace, receipt); !r) return r;
  if (auto r = publish_recyclable_journal(receipt_path, receipt, true); !r) return std::unexpected(r.error());

  pfs::seam::reach("before ftruncate");
  while (::ftruncate(transaction.handle.get(), 0) != 0) {
    if (errno != EINTR) return knowledge_error(IoError::last_os_error());
  }
  pfs::seam::reach("after ftruncate");
  if (auto r = full_sync_fd(transaction.handle.get()); !r) return knowledge_error(r.error());
  auto named = open_regular_file_rw(transaction.path);
  auto status = named ? pfs::stat_of(named->get()) : std::expected<struct stat, IoError>(std::unexpected(named.error()));
  if (!named || !status || !same_open_file(transaction.handle.get(), named->get()) || status->st_size != 0)
    return knowledge_error("PARA recyclable journal changed while it was retired");
  if (auto r = full_sync_path(private_namespace); !r) return knowledge_error(r.error());
  return {};
}

std::expected<void, KnowledgeError> retire_active_journal(const OpenedRecyclableTransaction& transaction,
                                                          const fs::path& private_namespace) {
  auto bytes = encode_para_journal(transaction.record);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto r = attest_publication(transaction.path, transaction.handle.get(), *bytes); !r) return knowledge_error(r.error());
  if (auto r = reset_recyclable_journal(transaction.path, transaction.handle.get()); !r) return r;
  if (auto r = full_sync_path(private_namespace); !r) return knowledge_error(r.error());
  return {};
}

}  // namespace orvane::knowledge
