#include "para_journal_pair.hpp"

#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

using Kind = RecyclableJournalRead::Kind;

std::expected<void, KnowledgeError> absent(const fs::path& path) {
  if (auto r = ensure_destination_absent(path); !r) return knowledge_error(r.error().text());
  return {};
}

std::expected<void, KnowledgeError> sequence_is_disciplined(const ParaTransactionManifest& record) {
  if (record.journal_state == JournalState::Active) {
    if (record.sequence % 2 != 1 || !record.prior_sequence || *record.prior_sequence + 1 != record.sequence)
      return knowledge_error("PARA active journal sequence is not monotonic");
    return {};
  }
  if (record.sequence % 2 != 0) return knowledge_error("PARA terminal journal sequence is not monotonic");
  return {};
}

const RecyclableJournalRead* file_at(const JournalPairRead& pair, const fs::path& path) {
  if (path == pair.a_path) return &pair.a;
  if (path == pair.b_path) return &pair.b;
  return nullptr;
}

}  // namespace

std::expected<JournalPairRead, KnowledgeError> read_journal_pair(const RecyclableNames& names) {
  auto a = read_recyclable_journal(names.journal_a);
  if (!a) return std::unexpected(a.error());
  auto b = read_recyclable_journal(names.journal_b);
  if (!b) return std::unexpected(b.error());
  return JournalPairRead{names.journal_a, names.journal_b, std::move(*a), std::move(*b)};
}

bool pair_file_absent(const JournalPairRead& pair, const fs::path& path) {
  const auto* file = file_at(pair, path);
  return file != nullptr && file->kind == Kind::Absent;
}

bool other_pair_file_absent(const JournalPairRead& pair, const fs::path& path) {
  if (path == pair.a_path) return pair.b.kind == Kind::Absent;
  if (path == pair.b_path) return pair.a.kind == Kind::Absent;
  return false;
}

std::expected<std::optional<pfs::Handle>, KnowledgeError> pair_record_handle(const JournalPairRead& pair,
                                                                             const fs::path& path,
                                                                             std::uint64_t sequence) {
  const auto* file = file_at(pair, path);
  if (file == nullptr || file->kind != Kind::Record || !file->record || file->record->sequence != sequence)
    return std::nullopt;
  auto clone = file->handle.try_clone();
  if (!clone) return knowledge_error(clone.error().text());
  return std::optional<pfs::Handle>(std::move(*clone));
}

std::expected<std::optional<PairSide>, KnowledgeError> resolve_journal_pair(const fs::path& private_namespace,
                                                                            const JournalPairRead& pair) {
  return resolve_journal_pair(private_namespace, pair.a_path, pair.a, pair.b_path, pair.b);
}

std::expected<std::optional<PairSide>, KnowledgeError> resolve_journal_pair(const fs::path& private_namespace,
                                                                            const fs::path& a_path,
                                                                            const RecyclableJournalRead& a,
                                                                            const fs::path& b_path,
                                                                            const RecyclableJournalRead& b) {
  const bool a_record = a.kind == Kind::Record && a.record;
  const bool b_record = b.kind == Kind::Record && b.record;
  if (!a_record && !b_record) {
    if (a.kind == Kind::Malformed || b.kind == Kind::Malformed)
      return knowledge_error("PARA recyclable journals are malformed without an independent terminal receipt");
    return std::nullopt;
  }
  const PairSide side =
      !b_record ? PairSide::A : (!a_record || b.record->sequence >= a.record->sequence ? PairSide::B : PairSide::A);
  const ParaTransactionManifest& current = side == PairSide::A ? *a.record : *b.record;

  auto names = recyclable_names(private_namespace, current.target_name);
  if (!names || names->journal_a != a_path || names->journal_b != b_path)
    return knowledge_error("PARA recyclable journal pathname does not match its target");
  if (!current.journal_state) return knowledge_error("schema-2 PARA journal has no state");
  if (auto r = sequence_is_disciplined(current); !r) return std::unexpected(r.error());
  return side;
}

std::expected<TerminalLayout, KnowledgeError> terminal_layout_of(const ParaTransactionManifest& record) {
  if (record.journal_state == JournalState::Baseline) {
    if (!record.baseline_deleted) return TerminalLayout{PublicLayout::MatchesOld, false};
    return TerminalLayout{PublicLayout::Absent, record.baseline_parked};
  }
  if (record.journal_state == JournalState::Completed) {
    if (record.intended) return TerminalLayout{PublicLayout::MatchesIntended, false};
    return TerminalLayout{PublicLayout::Absent, true};
  }
  return knowledge_error("PARA journal record is not a terminal layout receipt");
}

std::expected<void, KnowledgeError> check_terminal_receipt(const fs::path& people_directory,
                                                           const fs::path& private_namespace,
                                                           const ParaTransactionManifest& record,
                                                           const TerminalLayoutChecks& checks) {
  auto layout = terminal_layout_of(record);
  if (!layout) return std::unexpected(layout.error());
  auto names = recyclable_names(private_namespace, record.target_name);
  if (!names) return std::unexpected(names.error());
  // The record names its slot; only the target's own fixed slot is looked at.
  if (record.capture_name != names->slot.filename().native())
    return knowledge_error("PARA recyclable transaction selected the wrong fixed slot");

  const fs::path person = pfs::join_name(people_directory, record.target_name);
  std::expected<void, KnowledgeError> checked;
  switch (layout->person) {
    case PublicLayout::Absent: checked = absent(person); break;
    case PublicLayout::MatchesOld: checked = checks.matches_generation(person, record.old); break;
    case PublicLayout::MatchesIntended: checked = checks.matches_generation(person, *record.intended); break;
  }
  if (!checked) return checked;
  if (auto r = checks.zero_tombstone(names->slot); !r) return r;
  return layout->parked_tombstone ? checks.zero_tombstone(names->parked) : absent(names->parked);
}

}  // namespace orvane::knowledge
