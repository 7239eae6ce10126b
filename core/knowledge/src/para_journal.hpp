// The journal of a PARA person-directory transaction: the knowledge layer records each
// new generation of a person's `items.json` and `summary.md` here before publishing it,
// so that recovery can prove which generation is on disk. Digests are byte arrays,
// identities are the device and inode of the slot's objects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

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

// A journal file's bytes: exactly one JSON value.
json::Read<ParaTransactionManifest> read_para_journal(std::string_view bytes);
// The journal's file text, keys in declaration order.
std::string encode_para_journal(const ParaTransactionManifest& manifest);

}  // namespace orvane::knowledge

namespace orvane::json {

template <>
struct EnumForms<knowledge::JournalState> {
  static constexpr std::array<std::string_view, 3> forms = {"baseline", "active", "completed"};
};

}  // namespace orvane::json
