// The two files of a recyclable journal pair read together: which record is current,
// whether the pair is the current record's own and its sequence is well-formed, and
// what layout a terminal record promises on disk. Recovery decides from these what it
// may reset; nothing here writes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "orvane/knowledge/error.hpp"
#include "para_journal.hpp"
#include "para_journal_file.hpp"

namespace orvane::knowledge {

enum class PairSide : std::uint8_t { A, B };

// Both files of one target's pair, as read together.
struct JournalPairRead {
  std::filesystem::path a_path;
  std::filesystem::path b_path;
  RecyclableJournalRead a;
  RecyclableJournalRead b;
};

std::expected<JournalPairRead, KnowledgeError> read_journal_pair(const RecyclableNames& names);
// The file of the pair at `path` holds no record (missing or empty); a path outside the
// pair is never absent.
bool pair_file_absent(const JournalPairRead& pair, const std::filesystem::path& path);
// The same for the pair's other file.
bool other_pair_file_absent(const JournalPairRead& pair, const std::filesystem::path& path);
// A close-on-exec duplicate of the handle of the file at `path`, when that file holds
// the record with `sequence`; none otherwise.
std::expected<std::optional<storage::policy_fs::Handle>, KnowledgeError> pair_record_handle(
    const JournalPairRead& pair, const std::filesystem::path& path, std::uint64_t sequence);

// The side holding the current record (highest sequence; `.b` on a tie), or none when
// neither file holds one. Refused: a malformed file with no record beside it, a pair
// that is not the record's own, a record without a state, and sequences that break
// the discipline (terminal even; active odd and its prior + 1).
std::expected<std::optional<PairSide>, KnowledgeError> resolve_journal_pair(
    const std::filesystem::path& private_namespace, const std::filesystem::path& a_path,
    const RecyclableJournalRead& a, const std::filesystem::path& b_path, const RecyclableJournalRead& b);
std::expected<std::optional<PairSide>, KnowledgeError> resolve_journal_pair(
    const std::filesystem::path& private_namespace, const JournalPairRead& pair);

// What a terminal record says stands at the public person directory and the parked
// name; the fixed slot always holds the zero tombstone.
enum class PublicLayout : std::uint8_t { Absent, MatchesOld, MatchesIntended };
struct TerminalLayout {
  PublicLayout person = PublicLayout::Absent;
  bool parked_tombstone = false;  // else the parked name is absent
  bool operator==(const TerminalLayout&) const = default;
};

// "PARA journal record is not a terminal layout receipt" for an active or stateless
// record. A baseline that is parked but not deleted is read as a plain baseline.
std::expected<TerminalLayout, KnowledgeError> terminal_layout_of(const ParaTransactionManifest& record);

// The disk checks a terminal receipt is made of, handed in by the layer that inspects
// person directories and tombstones: a directory matching a proof, a zero tombstone.
struct TerminalLayoutChecks {
  std::function<std::expected<void, KnowledgeError>(const std::filesystem::path&, const ParaGenerationProof&)>
      matches_generation;
  std::function<std::expected<void, KnowledgeError>(const std::filesystem::path&)> zero_tombstone;
};

// Checks the public person directory, then the slot, then the parked name against
// the record; the first failure is returned.
std::expected<void, KnowledgeError> check_terminal_receipt(const std::filesystem::path& people_directory,
                                                           const std::filesystem::path& private_namespace,
                                                           const ParaTransactionManifest& record,
                                                           const TerminalLayoutChecks& checks);

}  // namespace orvane::knowledge
