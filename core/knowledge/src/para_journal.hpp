// The journal of a PARA person-directory transaction: the knowledge layer records each
// new generation of a person's `items.json` and `summary.md` here before publishing it,
// so that recovery can prove which generation is on disk. Digests are byte arrays,
// identities are the device and inode of the slot's objects.
//
// Beside the record: its one canonical byte form (journal files are attested against a
// fresh encoding, so there must be exactly one), the private names of a person's
// transaction entries, and the sequence discipline of a recyclable journal pair.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/knowledge/error.hpp"

namespace orvane::knowledge {

struct QmdObjectIdentity {
  std::uint64_t scope = 0;   // st_dev
  std::uint64_t object = 0;  // st_ino

  static const json::Record<QmdObjectIdentity>& json_record();
  bool operator==(const QmdObjectIdentity&) const = default;
};

struct ParaFileProof {
  std::uint64_t len = 0;
  std::array<std::uint8_t, 32> sha256{};

  static const json::Record<ParaFileProof>& json_record();
  bool operator==(const ParaFileProof&) const = default;
};

struct ParaGenerationProof {
  std::vector<std::string> entry_names;  // in the order written
  ParaFileProof items;
  std::optional<ParaFileProof> summary;  // none when the generation has no summary

  static const json::Record<ParaGenerationProof>& json_record();
  bool operator==(const ParaGenerationProof&) const = default;
};

enum class JournalState : std::uint8_t { Baseline, Active, Completed };

struct ParaTransactionManifest {
  std::uint32_t schema = 0;
  std::string target_name;
  std::optional<std::string> stage_name;
  std::string capture_name;
  ParaGenerationProof old;
  std::optional<ParaGenerationProof> intended;
  std::optional<QmdObjectIdentity> slot_directory_identity;
  std::optional<QmdObjectIdentity> slot_items_identity;
  std::optional<QmdObjectIdentity> slot_summary_identity;
  std::uint64_t sequence = 0;
  std::optional<JournalState> journal_state;  // schema 2 journals must carry one
  bool baseline_deleted = false;
  bool baseline_parked = false;
  std::optional<std::uint64_t> prior_sequence;

  static const json::Record<ParaTransactionManifest>& json_record();
  bool operator==(const ParaTransactionManifest&) const = default;
};

// A journal record, encoded or read, stays within this many bytes.
inline constexpr std::uint64_t para_journal_byte_bound = 2'097'152;

// A journal file's bytes: exactly one JSON value, then only white space. Unknown keys
// are skipped, a repeated key is refused, `journal_state` is one of its three strings
// or null.
json::Read<ParaTransactionManifest> read_para_journal(std::string_view bytes);
// The journal's file bytes: two-space pretty JSON, keys in declaration order, every
// key written (none as null), no final line feed. Past para_journal_byte_bound it is
// "knowledge reconciliation JSON exceeded its byte bound"; text that is not UTF-8 is
// refused rather than written as something that reads back differently.
std::expected<std::string, KnowledgeError> encode_para_journal(const ParaTransactionManifest& manifest);

// ---- Private names ------------------------------------------------------------------

inline constexpr std::string_view journal_name_prefix = ".orvane-person-transaction-";
inline constexpr std::string_view completed_journal_prefix = ".orvane-person-completed-transaction-";
inline constexpr std::string_view capture_name_prefix = ".orvane-person-capture-";
inline constexpr std::string_view publish_name_prefix = ".orvane-person-publish-";
inline constexpr std::string_view failed_name_prefix = ".orvane-person-failed-";
inline constexpr std::string_view slot_name_prefix = ".orvane-person-slot-v2-";
inline constexpr std::string_view parked_name_prefix = ".orvane-person-parked-v2-";

// The fixed per-person names of a recyclable transaction, all in the private namespace.
// Each is keyed by the SHA-256 of the target name's exact bytes, so "Ann" and "ann"
// never share a journal.
struct RecyclableNames {
  std::filesystem::path journal_a;  // the pair stem + ".a"
  std::filesystem::path journal_b;  // the pair stem + ".b"
  std::filesystem::path slot;
  std::filesystem::path parked;
};

// The names only; the target must be one plain path component, since it also names
// the public person directory ("PARA recyclable target name is invalid").
std::expected<RecyclableNames, KnowledgeError> recyclable_names(const std::filesystem::path& private_namespace,
                                                                std::string_view target_name);
// The capture transaction's journal: the prefix and the FNV-1a 64 of the target name.
std::filesystem::path legacy_journal_path(const std::filesystem::path& private_namespace,
                                          std::string_view target_name);

// ---- Sequences of a journal pair ----------------------------------------------------
// Terminal records are even, an active record is its terminal's sequence + 1. Each
// step that would pass the top of the range is "PARA recyclable journal sequence
// overflowed" instead of wrapping back onto an old record.

std::expected<std::uint64_t, KnowledgeError> active_sequence_after(std::uint64_t terminal);
std::expected<std::uint64_t, KnowledgeError> completed_sequence_after(std::uint64_t active);
std::expected<std::uint64_t, KnowledgeError> rebaseline_sequence_after(std::uint64_t terminal);

// Whether the record is terminal (`baseline` or `completed`).
bool is_terminal(const ParaTransactionManifest& record);
// `companion` is the record that led to the terminal record `current`: its active
// record (sequence one lower) or the terminal record before it (two lower).
bool is_direct_predecessor(const ParaTransactionManifest& current, const ParaTransactionManifest& companion);

}  // namespace orvane::knowledge

namespace orvane::json {

template <>
struct EnumForms<knowledge::JournalState> {
  static constexpr std::array<std::string_view, 3> forms = {"baseline", "active", "completed"};
};

}  // namespace orvane::json
