// The PARA layout's authorized update: one person's new facts from one eligible meeting,
// merged into the person's items and published through the PARA transaction.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <new>
#include <optional>
#include <utility>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_recovery.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/knowledge_ingest/para_authorization.hpp"
#include "orvane/knowledge_ingest/para_publication.hpp"
#include "orvane/knowledge_ingest/wiki_adapter.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using knowledge::KnowledgeError;
using knowledge::KnowledgeFact;
using knowledge::knowledge_error;

namespace {

// The knowledge folder (which may itself be a link: a vault kept elsewhere is the
// user's choice), "areas" and the people folder, each made or forced 0700.
std::expected<void, KnowledgeError> prepare_people_folders(const fs::path& knowledge) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(knowledge, ec);
  if (ec) return knowledge_error(IoError::from_error_code(ec));
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return knowledge_error(IoError::from_error_code(ec));
  for (const fs::path& folder : {resolved, resolved / "areas", resolved / "areas" / "people"})
    if (auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(folder); !bound)
      return knowledge_error(bound.error());
  return {};
}

bool has_para_item_for_fact(const std::vector<nlohmann::json>& items, const KnowledgeFact& fact) {
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto text = item.find("fact");
    const auto source = item.find("source");
    if (text != item.end() && text->is_string() && source != item.end() && source->is_string() &&
        text->get_ref<const std::string&>() == fact.text && source->get_ref<const std::string&>() == fact.source)
      return true;
  }
  return false;
}

// The person as it stands: none when there is no directory, else its inspection and
// its items.
struct ExistingPerson {
  knowledge::ParaPersonInspection inspection;
  std::vector<nlohmann::json> items;
};

std::expected<std::optional<ExistingPerson>, KnowledgeError> read_person(const fs::path& person,
                                                                        std::string_view name) {
  auto status = pfs::stat_at(AT_FDCWD, person.native());
  if (!status) {
    if (status.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return knowledge_error(status.error());
  }
  if (!S_ISDIR(status->st_mode)) return knowledge_error("PARA person path is not a normal directory");
  auto inspection = knowledge::inspect_para_person(person);
  if (!inspection) return std::unexpected(inspection.error());
  auto restored = knowledge::restore_deleted_para_summary(person, *inspection, name);
  if (!restored) return std::unexpected(restored.error());
  if (*restored) inspection = knowledge::inspect_para_person(person);
  if (!inspection) return std::unexpected(inspection.error());
  nlohmann::json parsed = nlohmann::json::parse(inspection->items.bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array())
    return knowledge_error("PARA items.json is malformed; the exact generation was retained");
  std::vector<nlohmann::json> items(parsed.begin(), parsed.end());
  return ExistingPerson{std::move(*inspection), std::move(items)};
}

// An existing person whose items no longer pass is taken out of the public folder and
// kept privately before anything new is written.
std::unexpected<KnowledgeError> quarantine(const fs::path& person, const knowledge::ParaPeopleScope& scope,
                                           const knowledge::ParaPersonInspection& inspection,
                                           const KnowledgeError& refusal) {
  auto claimed = knowledge::claim_failed_generation(person, scope.private_namespace, inspection.directory.get());
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return knowledge_error("unproven PARA person changed before private quarantine");
  if (auto r = knowledge::full_sync_path(scope.people); !r) return knowledge_error(r.error());
  if (auto r = knowledge::full_sync_path(scope.private_namespace); !r) return knowledge_error(r.error());
  return knowledge_error(fmt::format("unproven PARA person was removed from the public derivative and retained at {}: {}",
                                     claimed->value().string(), refusal.text()));
}

}  // namespace

std::expected<WriteCounts, KnowledgeError> ParaAdapter::update_person_authorized(
    std::string_view slug, std::string_view name, const std::vector<KnowledgeFact>& facts,
    knowledge::Confidence min_confidence, const config::Config& config, const EligibleSource& source) const {
  // Before any path is built: an empty slug would name the people folder itself.
  if (auto safe = knowledge::check_person_slug(slug); !safe) return std::unexpected(safe.error());
  if (auto r = prepare_people_folders(config.knowledge.path); !r) return std::unexpected(r.error());
  auto scope = recovered_para_scope(config);
  if (!scope) return std::unexpected(scope.error());

  std::vector<const KnowledgeFact*> kept;
  WriteCounts counts;
  for (const auto& fact : facts) {
    if (fact.confidence >= min_confidence) {
      kept.push_back(&fact);
    } else {
      ++counts.skipped;
    }
  }
  if (kept.empty()) return counts;

  auto person = knowledge::para_person_path(scope->people, slug);
  if (!person) return std::unexpected(person.error());
  auto existing = read_person(*person, name);
  if (!existing) return std::unexpected(existing.error());
  std::vector<nlohmann::json> items = *existing ? (*existing)->items : std::vector<nlohmann::json>{};
  if (auto r = knowledge::check_items_bounds(items); !r) return std::unexpected(r.error());
  if (*existing) {
    if (auto verdict = authorize_para_publication(config, items, std::nullopt, std::nullopt); !verdict)
      return quarantine(*person, *scope, (*existing)->inspection, verdict.error());
  }

  std::vector<nlohmann::json> fresh;
  std::set<std::string> digests;
  for (const auto* fact : kept) {
    fresh.push_back(knowledge::para_item_from_fact(slug, *fact));
    auto digest = knowledge::value_to_bounded_json("para", fresh.back());
    if (!digest) return std::unexpected(digest.error());
    digests.insert(std::move(*digest));
  }
  try {
    items.reserve(items.size() + kept.size());
  } catch (const std::bad_alloc&) {
    return knowledge_error("PARA item allocation failed");
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (has_para_item_for_fact(items, *kept[i])) continue;
    items.push_back(std::move(fresh[i]));
    ++counts.written;
  }
  if (counts.written == 0) return counts;

  if (auto r = knowledge::check_items_bounds(items); !r) return std::unexpected(r.error());
  auto items_bytes = knowledge::serialize_para_items(items);
  if (!items_bytes) return std::unexpected(items_bytes.error());
  auto summary = knowledge::render_para_summary(name, items);
  if (!summary) return std::unexpected(summary.error());

  const ParaAuthorizationContext context{&config, std::move(items), source, std::move(digests)};
  auto published = *existing ? exchange_recyclable_generation(*person, scope->private_namespace,
                                                              (*existing)->inspection, std::move(*items_bytes),
                                                              std::move(*summary), context)
                             : recreate_recyclable_generation(*person, scope->private_namespace,
                                                              std::move(*items_bytes), std::move(*summary), context);
  if (!published) return std::unexpected(published.error());
  return counts;
}

}  // namespace orvane::knowledge_ingest
