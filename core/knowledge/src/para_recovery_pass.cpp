#include <fcntl.h>

#include <set>
#include <string>
#include <vector>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_recovery.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "para_journal_pair.hpp"
#include "para_legacy_recovery.hpp"
#include "para_lifecycle.hpp"
#include "para_recovery.hpp"
#include "para_recovery_checks.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

using Kind = RecyclableJournalRead::Kind;

struct Candidates {
  std::vector<fs::path> journals;   // ".orvane-person-transaction-", sorted
  std::vector<fs::path> completed;  // ".orvane-person-completed-transaction-", sorted
};

std::expected<Candidates, KnowledgeError> list_candidates(const fs::path& private_namespace) {
  auto names = scan_directory_bounded(private_namespace, private_namespace_scan_bound);
  if (!names) {
    if (names.error().text() == "PARA directory exceeded its bounded entry scan")
      return knowledge_error("PARA people directory exceeded its bounded entry scan");
    return knowledge_error(names.error());
  }
  Candidates found;
  for (const auto& name : *names) {
    if (!base::text::valid_utf8(name)) continue;
    if (name.starts_with(journal_name_prefix)) found.journals.push_back(pfs::join_name(private_namespace, name));
    else if (name.starts_with(completed_journal_prefix))
      found.completed.push_back(pfs::join_name(private_namespace, name));
  }
  return found;
}

// The person absent, or exactly its two members; with `summary_deleted`, its items.json
// alone too (summary.md deleted by hand: the next rewrite renders it again before its
// transaction).
bool idle_person(const fs::path& person, bool summary_deleted = false) {
  if (ensure_destination_absent(person)) return true;
  auto inspected = inspect_para_person(person);
  return inspected && (inspected->entry_names == std::set<std::string>{"items.json", "summary.md"} ||
                       (summary_deleted && inspected->entry_names == std::set<std::string>{"items.json"}));
}

// A layout nobody is changing: the slot an empty tombstone, nothing parked, the person
// absent or exactly its two members. A user who edited or removed the person folder
// leaves such a layout behind a settled pair; the next transaction re-baselines it.
bool idle_layout(const fs::path& people_directory, const fs::path& private_namespace,
                 const ParaTransactionManifest& record) {
  auto names = recyclable_names(private_namespace, record.target_name);
  if (!names || record.capture_name != names->slot.filename().native()) return false;
  if (!idle_person(pfs::join_name(people_directory, record.target_name), true)) return false;
  return validate_zero_tombstone(names->slot).has_value() && ensure_destination_absent(names->parked).has_value();
}

// A removed person that came back under its name (made by hand, restored by a sync
// tool) beside the tombstone its removal parked. Only the removal's receipt wants that
// tombstone, and it can never match again; with the tombstone kept, every later
// transaction of the person would be refused. It holds no byte, so it is discarded,
// each member proven empty first (partial after an interrupted discard is fine); the
// layout is then idle, and the next transaction re-baselines it with the person's
// content as found, keeping privately whatever it cannot prove.
std::expected<void, KnowledgeError> discard_parked_beside_reappeared(const fs::path& people_directory,
                                                                     const fs::path& private_namespace,
                                                                     const ParaTransactionManifest& record) {
  auto layout = terminal_layout_of(record);
  if (!layout || layout->person != PublicLayout::Absent || !layout->parked_tombstone) return {};
  auto names = recyclable_names(private_namespace, record.target_name);
  if (!names || record.capture_name != names->slot.filename().native()) return {};
  const fs::path person = pfs::join_name(people_directory, record.target_name);
  if (ensure_destination_absent(person) || !idle_person(person)) return {};
  if (!validate_zero_tombstone(names->slot)) return {};
  return discard_zero_tombstone(names->parked);
}

std::expected<void, KnowledgeError> settle_terminal(const fs::path& people_directory,
                                                    const fs::path& private_namespace, JournalPairRead& pair,
                                                    PairSide side) {
  RecyclableJournalRead& current = side == PairSide::A ? pair.a : pair.b;
  RecyclableJournalRead& other = side == PairSide::A ? pair.b : pair.a;
  const fs::path& other_path = side == PairSide::A ? pair.b_path : pair.a_path;
  const ParaTransactionManifest& record = *current.record;

  if (auto receipt = check_terminal_receipt(people_directory, private_namespace, record); !receipt) {
    if (other.kind != Kind::Absent) return receipt;
    if (auto r = discard_parked_beside_reappeared(people_directory, private_namespace, record); !r) return r;
    if (idle_layout(people_directory, private_namespace, record)) return {};
    return receipt;
  }
  if (other.kind == Kind::Record && other.record && is_direct_predecessor(record, *other.record)) {
    if (auto reset = reset_recyclable_journal(other_path, other.handle.get()); !reset) return reset;
  }
  for (auto [read, path] : {std::pair{&pair.a, &pair.a_path}, std::pair{&pair.b, &pair.b_path}}) {
    if (read->kind != Kind::Malformed) continue;
    if (auto reset = reset_recyclable_journal(*path, read->handle.get()); !reset) return reset;
  }
  return {};
}

std::expected<void, KnowledgeError> recover_pair(const fs::path& people_directory, const fs::path& private_namespace,
                                                 const ParaRecoveryContext& context, const std::string& stem) {
  auto a = read_recyclable_journal(stem + ".a");
  if (!a) return std::unexpected(a.error());
  auto b = read_recyclable_journal(stem + ".b");
  if (!b) return std::unexpected(b.error());
  JournalPairRead pair{stem + ".a", stem + ".b", std::move(*a), std::move(*b)};
  auto side = resolve_journal_pair(private_namespace, pair);
  if (!side) return std::unexpected(side.error());
  if (!*side) return {};

  RecyclableJournalRead& current = **side == PairSide::A ? pair.a : pair.b;
  if (current.record->journal_state != JournalState::Active)
    return settle_terminal(people_directory, private_namespace, pair, **side);
  OpenParaJournal active{*current.record, **side == PairSide::A ? pair.a_path : pair.b_path,
                         std::move(current.handle)};
  return recover_recyclable_transaction(people_directory, private_namespace, context, active);
}

}  // namespace

std::expected<void, KnowledgeError> recover_para_transactions(const fs::path& people_directory,
                                                              const fs::path& private_namespace,
                                                              const ParaRecoveryContext& context) {
  if (!pfs::stat_at(AT_FDCWD, people_directory.native()) || !pfs::stat_at(AT_FDCWD, private_namespace.native()))
    return {};
  auto candidates = list_candidates(private_namespace);
  if (!candidates) return std::unexpected(candidates.error());

  for (const auto& path : candidates->completed) {
    auto journal = open_para_journal(path);
    if (!journal) return std::unexpected(journal.error());
    if (!*journal) continue;
    if (auto recovered = recover_retained_transaction(people_directory, private_namespace, **journal); !recovered)
      return recovered;
  }

  std::set<std::string> stems;
  for (const auto& path : candidates->journals) {
    const std::string& text = path.native();
    if (text.ends_with(".a") || text.ends_with(".b")) stems.insert(text.substr(0, text.size() - 2));
  }
  std::set<fs::path> paired;
  for (const auto& stem : stems) {
    paired.insert(stem + ".a");
    paired.insert(stem + ".b");
    if (auto recovered = recover_pair(people_directory, private_namespace, context, stem); !recovered)
      return recovered;
  }

  std::size_t recovered_count = 0;
  for (const auto& path : candidates->journals) {
    if (paired.contains(path)) continue;
    auto bytes = capture_object_for_preservation(path, para_journal_byte_bound);
    if (!bytes) return knowledge_error(bytes.error());
    if (bytes->bytes.empty()) continue;
    if (recovered_count == para_legacy_journals_per_pass)
      return knowledge_error("PARA transaction recovery capacity is exhausted");
    auto journal = open_para_journal(path);
    if (!journal) return std::unexpected(journal.error());
    if (!*journal) continue;
    if (auto recovered = recover_para_transaction(people_directory, private_namespace, context, **journal);
        !recovered)
      return recovered;
    ++recovered_count;
  }
  return {};
}

}  // namespace orvane::knowledge
