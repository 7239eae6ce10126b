#include "orvane/knowledge_ingest/para_authorization.hpp"

#include <map>

#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "para_sources.hpp"

namespace orvane::knowledge_ingest {

namespace {

using knowledge::KnowledgeError;
using knowledge::knowledge_error;

constexpr std::string_view not_authorized = "PARA publication source is no longer strictly authorized";

// The live manifest, or none when it cannot be trusted (or its store not bound).
std::optional<knowledge::KnowledgeProvenanceManifest> live_manifest(const config::Config& config) {
  auto store = knowledge::bind_preservation_store(config);
  if (!store) return std::nullopt;
  auto bound = knowledge::bound_preservation_directory(*store);
  if (!bound) return std::nullopt;
  auto read = knowledge::read_provenance_manifest(*bound);
  if (!read.trusted) return std::nullopt;
  return std::move(read.manifest);
}

}  // namespace

std::expected<void, KnowledgeError> authorize_para_publication(
    const config::Config& config, const std::vector<nlohmann::json>& items,
    const std::optional<EligibleSource>& publication, const std::optional<std::set<std::string>>& new_item_digests) {
  if (auto r = knowledge::check_items_bounds(items); !r) return r;
  auto manifest = live_manifest(config);
  if (!manifest) return knowledge_error("PARA publication provenance manifest is invalid");
  std::optional<std::string> published_key;
  if (publication) published_key = latest_v2_provenance(publication->path, config.output_dir);

  std::set<std::string> keys;
  for (const auto& item : items) {
    const nlohmann::json* source = item.is_object() && item.contains("source") ? &item["source"] : nullptr;
    if (source == nullptr || !source->is_string() || source->get_ref<const std::string&>().size() < 3 ||
        !source->get_ref<const std::string&>().starts_with("v2:"))
      return knowledge_error("PARA publication lacks exact source provenance");
    const std::string& key = source->get_ref<const std::string&>();
    auto digest = knowledge::value_to_bounded_json("para", item);
    if (!digest) return std::unexpected(digest.error());
    const bool drawn_now = published_key && key == *published_key && new_item_digests &&
                           new_item_digests->contains(*digest);
    const auto recorded = manifest->records.find(key);
    if (!drawn_now && (recorded == manifest->records.end() || !recorded->second.contains(*digest)))
      return knowledge_error("PARA publication record is absent from live provenance");
    keys.insert(key);
  }

  std::map<std::string, std::string> current = remembered_source_revisions(config, keys);
  std::optional<std::string> published_revision;
  if (publication) {
    auto fresh = read_eligible_source(publication->path, config);
    if (!fresh) return std::unexpected(fresh.error());
    if (!same_snapshot(*fresh, *publication))
      return knowledge_error("PARA publication source changed at the publication boundary");
    auto revision = knowledge::source_revision(publication->content);
    if (!revision) return std::unexpected(revision.error());
    published_revision = *revision;
    if (published_key) current[*published_key] = std::move(*revision);
  }

  for (const auto& key : keys) {
    const auto now = current.find(key);
    if (now == current.end()) return knowledge_error(std::string(not_authorized));
    if (published_key && key == *published_key) {
      if (now->second != *published_revision) return knowledge_error(std::string(not_authorized));
      continue;
    }
    const auto recorded = manifest->sources.find(key);
    if (recorded == manifest->sources.end() || recorded->second != now->second)
      return knowledge_error(std::string(not_authorized));
  }
  return {};
}

std::expected<void, KnowledgeError> authorize_para_publication(const ParaAuthorizationContext& context) {
  return authorize_para_publication(*context.config, context.items, context.publication, context.new_item_digests);
}

std::expected<void, KnowledgeError> authorize_recovered_para_items(const config::Config& config,
                                                                  std::string_view bytes) {
  nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return knowledge_error("recovered recyclable PARA items are malformed");
  std::vector<nlohmann::json> items(parsed.begin(), parsed.end());
  if (auto r = knowledge::check_items_bounds(items); !r) return r;
  return authorize_para_publication(config, items, std::nullopt, std::nullopt);
}

}  // namespace orvane::knowledge_ingest
