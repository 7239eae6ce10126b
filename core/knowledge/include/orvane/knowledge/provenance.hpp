// The knowledge layer's ownership and provenance records: the marker of the retired
// plain-text mirror kept for the outside search tool `qmd`, the marker naming the `qmd`
// collection registered for ourselves, and the provenance manifest (current schema 4,
// with the earlier schema 3 taken over on reading), its byte form and the revision a
// source is recorded at. Reading and publishing the file is provenance_file.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/config/app_sections.hpp"
#include "orvane/knowledge/error.hpp"

namespace orvane::knowledge {

// Sizes above these are not read. The manifest's bound holds a 50,000-note library
// with room to spare; it bounds the file, its temporary and every proof of it alike.
inline constexpr std::size_t mirror_marker_budget = 1u << 20;
inline constexpr std::size_t provenance_manifest_budget = 256u << 20;

// ".orvane-policy-mirror-v1.json": read only, to prove a mirror is ours before retiring it.
struct QmdMirrorMarker {
  std::uint32_t schema = 0;
  std::string source;
  std::string policy;
  std::map<std::string, std::string> sources;  // relative path -> source revision

  static const json::Record<QmdMirrorMarker>& json_record();
  bool operator==(const QmdMirrorMarker&) const = default;
};

// "qmd-owned-target-v1.json".
struct QmdOwnedTarget {
  std::uint32_t schema = 0;
  std::string target;

  static const json::Record<QmdOwnedTarget>& json_record();
  bool operator==(const QmdOwnedTarget&) const = default;
};

// "knowledge-provenance-v4.json".
struct KnowledgeProvenanceManifest {
  std::uint32_t schema = 0;
  std::map<std::string, std::string> sources;  // source key -> revision
  std::map<std::string, std::set<std::string>> records;
  std::set<std::string> managed_logs;

  static const json::Record<KnowledgeProvenanceManifest>& json_record();
  bool operator==(const KnowledgeProvenanceManifest&) const = default;
};

// The schema-3 manifest: a closed record whose source values were counters.
struct LegacyKnowledgeProvenanceManifestV3 {
  std::uint32_t schema = 0;
  std::map<std::string, std::uint64_t> sources;
  std::map<std::string, std::set<std::string>> records;

  static const json::Record<LegacyKnowledgeProvenanceManifestV3>& json_record();
  bool operator==(const LegacyKnowledgeProvenanceManifestV3&) const = default;
};

inline constexpr std::uint32_t provenance_schema = 4;
inline constexpr std::uint32_t legacy_provenance_schema = 3;

json::Read<QmdMirrorMarker> read_mirror_marker(std::string_view bytes);
json::Read<QmdOwnedTarget> read_owned_target(std::string_view text);
json::Read<KnowledgeProvenanceManifest> read_provenance(std::string_view text);
json::Read<LegacyKnowledgeProvenanceManifestV3> read_legacy_provenance(std::string_view text);

// 1 to 64 bytes, an ASCII letter or digit first, then letters, digits, '_' and '-'.
bool qmd_collection_name_is_valid(std::string_view name);

// The owned-target marker when it reads, has schema 1 and names a valid collection;
// otherwise "QMD ownership marker was malformed".
std::expected<QmdOwnedTarget, KnowledgeError> owned_target_from_text(std::string_view text);

// The manifest a file's text holds: the current form with schema 4, else the schema-3
// form taken over (its records kept, its sources dropped), else none.
std::optional<KnowledgeProvenanceManifest> read_provenance_manifest(std::string_view text);

// The file's bytes: two-space indented, members in declaration order, maps and sets in
// byte order, no final line break. The same content always gives the same bytes.
std::string provenance_manifest_text(const KnowledgeProvenanceManifest& manifest);

// "sha256:" and the lowercase hex SHA-256 of "orvane-source-revision", a zero byte and
// `bytes`: the revision a source was ingested at. Fails only when the digest does.
std::expected<std::string, KnowledgeError> source_revision(std::string_view bytes);

// The knowledge log's path below the knowledge folder with "/" between plain names,
// when it lies there and names a Markdown file ("<stem>.md"); otherwise none.
std::optional<std::string> log_relative_path(const config::KnowledgeConfig& knowledge);

}  // namespace orvane::knowledge
