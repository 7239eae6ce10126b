#include "orvane/knowledge/provenance.hpp"

#include <iterator>
#include <utility>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"

namespace orvane::knowledge {

namespace {

// A JSON array of strings read as a set: repeats collapse, members kept in byte order.
struct StringSetCodec {
  static json::Read<std::set<std::string>> read(json::Reader& r) {
    auto list = json::Codec<std::vector<std::string>>::read(r);
    if (!list) return std::unexpected(std::move(list.error()));
    return std::set<std::string>(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
  }
  static json::Json write(const std::set<std::string>& v) {
    json::Json out = json::Json::array();
    for (const auto& s : v) out.push_back(s);
    return out;
  }
};

using RecordSetsCodec = json::MapCodec<StringSetCodec>;

}  // namespace

const json::Record<QmdMirrorMarker>& QmdMirrorMarker::json_record() {
  static const json::Record<QmdMirrorMarker> r{
      "QmdMirrorMarker",
      {
          json::required("schema", &QmdMirrorMarker::schema),
          json::required("source", &QmdMirrorMarker::source),
          json::required("policy", &QmdMirrorMarker::policy),
          json::required("sources", &QmdMirrorMarker::sources),
      },
      json::Unknown::refuse};
  return r;
}

const json::Record<QmdOwnedTarget>& QmdOwnedTarget::json_record() {
  static const json::Record<QmdOwnedTarget> r{
      "QmdOwnedTarget",
      {
          json::required("schema", &QmdOwnedTarget::schema),
          json::required("target", &QmdOwnedTarget::target),
      }};
  return r;
}

const json::Record<KnowledgeProvenanceManifest>& KnowledgeProvenanceManifest::json_record() {
  using M = KnowledgeProvenanceManifest;
  static const json::Record<M> r{
      "KnowledgeProvenanceManifest",
      {
          json::required("schema", &M::schema),
          json::required("sources", &M::sources),
          json::defaulted<RecordSetsCodec>("records", &M::records),
          json::defaulted<StringSetCodec>("managed_logs", &M::managed_logs),
      }};
  return r;
}

const json::Record<LegacyKnowledgeProvenanceManifestV3>& LegacyKnowledgeProvenanceManifestV3::json_record() {
  using M = LegacyKnowledgeProvenanceManifestV3;
  static const json::Record<M> r{
      "LegacyKnowledgeProvenanceManifestV3",
      {
          json::required("schema", &M::schema),
          json::required("sources", &M::sources),
          json::defaulted<RecordSetsCodec>("records", &M::records),
      },
      json::Unknown::refuse};
  return r;
}

json::Read<QmdMirrorMarker> read_mirror_marker(std::string_view bytes) { return json::read<QmdMirrorMarker>(bytes); }
json::Read<QmdOwnedTarget> read_owned_target(std::string_view text) { return json::read<QmdOwnedTarget>(text); }
json::Read<KnowledgeProvenanceManifest> read_provenance(std::string_view text) {
  return json::read<KnowledgeProvenanceManifest>(text);
}
json::Read<LegacyKnowledgeProvenanceManifestV3> read_legacy_provenance(std::string_view text) {
  return json::read<LegacyKnowledgeProvenanceManifestV3>(text);
}

bool qmd_collection_name_is_valid(std::string_view name) {
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (name.empty() || name.size() > 64 || !alnum(name.front())) return false;
  for (const char c : name)
    if (!alnum(c) && c != '_' && c != '-') return false;
  return true;
}

std::expected<QmdOwnedTarget, KnowledgeError> owned_target_from_text(std::string_view text) {
  auto marker = read_owned_target(text);
  if (!marker || marker->schema != 1 || !qmd_collection_name_is_valid(marker->target))
    return knowledge_error("QMD ownership marker was malformed");
  return std::move(*marker);
}

std::optional<KnowledgeProvenanceManifest> read_provenance_manifest(std::string_view text) {
  // The record reader only scans what it skips, so bytes that are not UTF-8 in an
  // unknown member would pass; no manifest we wrote holds them, and the file reader
  // refuses them too.
  if (!base::text::valid_utf8(text)) return std::nullopt;
  if (auto current = read_provenance(text); current && current->schema == provenance_schema) return std::move(*current);
  auto legacy = read_legacy_provenance(text);
  if (!legacy || legacy->schema != legacy_provenance_schema) return std::nullopt;
  // The old source counters say nothing about today's revisions: they are dropped,
  // and the sources are proven again on the next write.
  KnowledgeProvenanceManifest out;
  out.schema = provenance_schema;
  out.records = std::move(legacy->records);
  return out;
}

std::string provenance_manifest_text(const KnowledgeProvenanceManifest& manifest) {
  return json::dump(json::write(manifest), true);
}

std::expected<std::string, KnowledgeError> source_revision(std::string_view bytes) {
  static constexpr std::string_view tag = "orvane-source-revision";
  auto digest = fact_digest(tag, bytes);
  if (!digest) return digest;
  return "sha256:" + digest->substr(tag.size() + 1);
}

std::optional<std::string> log_relative_path(const config::KnowledgeConfig& knowledge) {
  const std::filesystem::path log = log_file_path(knowledge);
  auto at = log.begin();
  for (auto part = knowledge.path.begin(); part != knowledge.path.end(); ++part, ++at) {
    // A trailing separator of the folder is an empty last component; it adds nothing.
    if (part->empty() && std::next(part) == knowledge.path.end()) break;
    if (at == log.end() || *at != *part) return std::nullopt;
  }
  std::string out;
  std::filesystem::path last;
  for (; at != log.end(); ++at) {
    const std::string& name = at->native();
    // On Linux a backslash is part of a name; turning it into "/" would record
    // another file than the one the log is written to.
    if (name.empty() || name == "." || name == ".." || name == "/" || name.find('\\') != std::string::npos)
      return std::nullopt;
    if (!out.empty()) out += '/';
    out += name;
    last = *at;
  }
  if (last.empty() || last.extension() != ".md" || last.stem().empty() || !base::text::valid_utf8(out))
    return std::nullopt;
  return out;
}

}  // namespace orvane::knowledge
