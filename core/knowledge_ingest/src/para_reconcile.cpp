#include "para_reconcile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_person_plan.hpp"
#include "orvane/knowledge/para_recovery.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_summary.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/wiki_reconcile.hpp"
#include "orvane/knowledge_ingest/para_authorization.hpp"
#include "orvane/knowledge_ingest/para_publication.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using knowledge::KnowledgeError;

namespace {

std::optional<struct stat> status_of(const fs::path& path) {
  auto status = pfs::stat_at(AT_FDCWD, path.native());
  if (!status) return std::nullopt;
  return *status;
}

bool is_regular(const fs::path& path) {
  const auto status = status_of(path);
  return status && S_ISREG(status->st_mode);
}

bool unchanged(const knowledge::ParaPersonInspection& inspection, const knowledge::ParaSuccessor& next) {
  return inspection.items.bytes == next.items && inspection.summary && inspection.summary->bytes == next.summary;
}

// One person rewritten with what its plan keeps, or retired through its fixed slot.
std::expected<std::uint64_t, KnowledgeError> reconcile_person(const config::Config& config,
                                                              const knowledge::ParaPeopleScope& scope,
                                                              const fs::path& person,
                                                              const knowledge::SourceRecords& records,
                                                              const knowledge::SourceSet& sources,
                                                              knowledge::FactClassifier classify,
                                                              bool kept_is_proven) {
  if (auto r = knowledge::restrict_to_owner(person); !r) return std::unexpected(r.error());
  auto inspection = knowledge::inspect_para_person(person);
  if (!inspection) return std::unexpected(inspection.error());
  const std::string display = knowledge::file_name_str(person.filename().native()).value_or("Person");
  auto restored = knowledge::restore_deleted_para_summary(person, *inspection, display);
  if (!restored) return std::unexpected(restored.error());
  if (*restored) inspection = knowledge::inspect_para_person(person);
  if (!inspection) return std::unexpected(inspection.error());
  auto plan = knowledge::plan_para_person(config, person, *inspection, records, sources, classify);
  if (!plan) return std::unexpected(plan.error());
  if (plan->successor && kept_is_proven && unchanged(*inspection, *plan->successor)) return plan->retracted;
  if (plan->successor) {
    knowledge::ParaSuccessor& next = *plan->successor;
    if (auto r = retract_into_fixed_tombstones(person, scope.private_namespace, *inspection, std::move(next.items),
                                               std::move(next.summary), config, std::move(next.kept));
        !r)
      return std::unexpected(r.error());
  } else if (auto r = exchange_recyclable_generation(person, scope.private_namespace, *inspection, std::nullopt,
                                                     std::nullopt, std::nullopt);
             !r) {
    return std::unexpected(r.error());
  }
  return plan->retracted;
}

// A person directory whose items.json is gone or not a file cannot be one generation:
// a link there and a summary left alone are kept privately and removed.
std::expected<std::uint64_t, KnowledgeError> clean_orphan(const config::Config& config, const fs::path& person) {
  std::uint64_t count = 0;
  const fs::path items = pfs::join_name(person, "items.json");
  if (const auto status = status_of(items); status && S_ISLNK(status->st_mode)) {
    if (auto r = knowledge::retire_object_privately(config, items); !r) return std::unexpected(r.error());
    ++count;
  }
  const fs::path summary = pfs::join_name(person, "summary.md");
  struct stat followed {};
  if (!is_regular(items) && ::stat(summary.c_str(), &followed) == 0) {
    if (auto r = knowledge::retire_object_privately(config, summary); !r) return std::unexpected(r.error());
    ++count;
  }
  return count;
}

}  // namespace

std::expected<std::uint64_t, KnowledgeError> reconcile_para_layout(const config::Config& config,
                                                                   const knowledge::SourceRecords& records,
                                                                   const knowledge::SourceSet& sources,
                                                                   knowledge::FactClassifier classify,
                                                                   bool kept_is_proven) {
  const fs::path folder = config.knowledge.path;
  struct stat followed {};
  if (::stat((folder / "areas" / "people").c_str(), &followed) != 0) return 0;
  for (const fs::path& directory : {folder, folder / "areas", folder / "areas" / "people"})
    if (auto r = knowledge::restrict_to_owner(directory); !r) return std::unexpected(r.error());
  auto scope = recovered_para_scope(config);
  if (!scope) return std::unexpected(scope.error());

  const fs::path& people = scope->people;
  auto names = knowledge::scan_directory_bounded(people, knowledge::people_listing_bound);
  if (!names) return knowledge::knowledge_error(names.error());
  std::uint64_t count = 0;
  for (const std::string& name : *names) {
    const fs::path entry = pfs::join_name(people, name);
    if (const auto status = status_of(entry); !status || !S_ISLNK(status->st_mode)) continue;
    if (auto r = knowledge::retire_object_privately(config, entry); !r) return std::unexpected(r.error());
    ++count;
  }
  const auto person_directory = [&](const fs::path& entry) {
    const auto status = status_of(entry);
    return status && S_ISDIR(status->st_mode) && knowledge::is_person_directory(entry, people);
  };
  for (const std::string& name : *names) {
    const fs::path person = pfs::join_name(people, name);
    if (!person_directory(person) || !is_regular(pfs::join_name(person, "items.json"))) continue;
    auto retracted = reconcile_person(config, *scope, person, records, sources, classify, kept_is_proven);
    if (!retracted) return std::unexpected(retracted.error());
    count += *retracted;
  }
  for (const std::string& name : *names) {
    const fs::path person = pfs::join_name(people, name);
    if (!person_directory(person)) continue;
    auto cleaned = clean_orphan(config, person);
    if (!cleaned) return std::unexpected(cleaned.error());
    count += *cleaned;
  }
  return count;
}

}  // namespace orvane::knowledge_ingest
