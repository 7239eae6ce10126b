#include "orvane/knowledge_ingest/retraction.hpp"

#include <fcntl.h>
#include <sched.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/log_reconcile.hpp"
#include "orvane/knowledge/object_replacement.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/person_reconcile.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using knowledge::KnowledgeError;
using knowledge::KnowledgeProvenanceManifest;
using knowledge::ReconcileMode;
using knowledge::SourceSet;

namespace {

constexpr std::string_view commit_failed = "knowledge provenance commit failed";
constexpr std::string_view targeted_commit_failed = "targeted knowledge provenance commit failed";

bool knowledge_inactive(const config::Config& config) {
  return !config.knowledge.enabled || config.knowledge.path.empty();
}

std::unexpected<KnowledgeError> wrapped(std::string_view what, const KnowledgeError& error) {
  return knowledge::knowledge_error(fmt::format("{}: {}", what, error.message));
}

// A rewrite killed between setting a page or log aside and publishing its successor
// left it only in a private folder: it goes back under its name before anything is
// reconciled, so the other meetings' facts on it are neither lost nor re-created
// without it.
std::expected<void, KnowledgeError> restore_set_aside(const config::Config& config,
                                                      const KnowledgeProvenanceManifest& manifest) {
  std::set<fs::path> folders{config.knowledge.path, config.knowledge.path / "people"};
  for (const fs::path& log : knowledge::knowledge_log_set(config, manifest.managed_logs))
    folders.insert(log.parent_path());
  for (const fs::path& folder : folders)
    if (auto r = knowledge::restore_set_aside_objects(folder); !r)
      return wrapped("set-aside knowledge object could not be put back", r.error());
  return {};
}

// What the manifest is left naming as its managed logs: the configured log alone, when
// it lies in the knowledge folder.
void settle_logs(const config::Config& config, KnowledgeProvenanceManifest& manifest) {
  manifest.schema = knowledge::provenance_schema;
  manifest.managed_logs.clear();
  if (auto log = knowledge::log_relative_path(config.knowledge)) manifest.managed_logs.insert(std::move(*log));
}

// A step's counts once the ledger took its change, and then, for a step run on its
// own, once the manifest is published.
std::expected<RetractionCounts, KnowledgeError> committed(std::string_view what, RetractionCounts counts,
                                                          std::expected<void, KnowledgeError> commit) {
  if (!commit) return wrapped(what, commit.error());
  return counts;
}

// The keys the note's derivatives are recorded under: its provenance token and, for a
// note of the live corpus, its stem (what facts of older versions named).
SourceSet retire_set(const fs::path& meeting, const config::Config& config) {
  SourceSet keys;
  if (auto token = latest_v2_provenance(meeting, config.output_dir)) keys.insert(std::move(*token));
  const std::string name = meeting.filename().native();
  if (name != ".." && is_live_corpus_path(meeting, config))
    if (std::string stem = fs::path(name).stem().native(); base::text::valid_utf8(stem)) keys.insert(std::move(stem));
  return keys;
}

// Log sections name their source as it was written then: a key or the path itself.
SourceSet match_set(const fs::path& meeting, const SourceSet& retire) {
  SourceSet names = retire;
  names.insert(base::text::to_valid_utf8(meeting.native()));
  std::error_code ec;
  if (const fs::path resolved = fs::canonical(meeting, ec); !ec)
    names.insert(base::text::to_valid_utf8(resolved.native()));
  return names;
}

// The folder may itself be a link to a directory: the writers and the PARA scope take
// a vault kept elsewhere as the user's choice, so its reconciliation must too. Anything
// else that is not a directory is refused.
std::expected<void, KnowledgeError> check_knowledge_folder(const fs::path& folder) {
  auto status = pfs::stat_at(AT_FDCWD, folder.native());
  if (!status) {
    if (status.error().kind() == IoErrorKind::NotFound) return {};
    return knowledge::knowledge_error(status.error().text());
  }
  struct stat target {};
  const bool directory = S_ISDIR(status->st_mode) ||
                         (S_ISLNK(status->st_mode) && ::stat(folder.c_str(), &target) == 0 && S_ISDIR(target.st_mode));
  if (!directory) return knowledge::knowledge_error("configured knowledge derivative is not a normal directory");
  return {};
}

// The Markdown notes of the live folders, in walk order; inactive folders are not entered.
std::vector<fs::path> markdown_notes(const config::Config& config) {
  std::vector<fs::path> notes;
  std::error_code ec;
  auto walk = fs::recursive_directory_iterator(config.output_dir, fs::directory_options::skip_permission_denied, ec);
  for (const auto end = fs::recursive_directory_iterator(); !ec && walk != end; walk.increment(ec)) {
    const fs::directory_entry& entry = *walk;
    std::error_code kind_ec;
    const fs::file_status status = entry.symlink_status(kind_ec);
    if (kind_ec) continue;
    const fs::path& path = entry.path();
    if (fs::is_directory(status)) {
      if (note::markdown::is_inactive_corpus_dir_name(path.filename().native())) walk.disable_recursion_pending();
      continue;
    }
    if (fs::is_regular_file(status) && is_markdown_name(path)) notes.push_back(path);
  }
  return notes;
}

using KeyedRevision = std::optional<std::pair<std::string, std::string>>;

// One note's key and revision, or none when it cannot be read or is not eligible.
KeyedRevision keyed_revision(EligibleSourceReader& reader, const fs::path& path) {
  auto source = reader.read(path);
  if (!source) return std::nullopt;
  auto token = reader.latest_v2_provenance(*source);
  if (!token) return std::nullopt;
  auto revision = knowledge::source_revision(source->content);
  if (!revision) return std::nullopt;
  return std::pair{std::move(*token), std::move(*revision)};
}

// Each live, eligible note's key and the revision of its bytes as they are now (the
// eligible read proves the note live). Notes that cannot be read or are not eligible
// are simply not current. The notes are read, parsed and hashed on one thread per
// usable core (each with its own binding of the meetings folder) and taken in walk
// order, so a key two notes share keeps the later one's revision as one reader would.
std::map<std::string, std::string> current_revisions(const config::Config& config) {
  const std::vector<fs::path> notes = markdown_notes(config);
  std::vector<KeyedRevision> found(notes.size());
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    EligibleSourceReader reader(config);
    for (std::size_t i = next.fetch_add(1); i < notes.size(); i = next.fetch_add(1))
      found[i] = keyed_revision(reader, notes[i]);
  };
  {
    cpu_set_t set;
    CPU_ZERO(&set);
    const std::size_t cores =
        ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
    const std::size_t threads = std::clamp<std::size_t>(std::min<std::size_t>(cores, (notes.size() + 63) / 64), 1, 16);
    std::vector<std::jthread> readers;
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        readers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the started ones, and this thread, read the rest
      }
    }
    work();
  }
  std::map<std::string, std::string> current;
  for (KeyedRevision& keyed : found)
    if (keyed) current[std::move(keyed->first)] = std::move(keyed->second);
  return current;
}

}  // namespace

std::expected<RetractionCounts, KnowledgeError> retract_targeted_source(const fs::path& meeting,
                                                                        const config::Config& config,
                                                                        ProvenanceLedger& ledger) {
  if (knowledge_inactive(config)) return RetractionCounts{};
  const SourceSet retire = retire_set(meeting, config);
  const SourceSet matches = match_set(meeting, retire);
  KnowledgeProvenanceManifest& manifest = ledger.manifest();
  if (auto r = restore_set_aside(config, manifest); !r) return std::unexpected(r.error());

  auto persons = reconcile_person_files(config, manifest.records, retire, ReconcileMode::Targeted);
  if (!persons) return wrapped("targeted knowledge source retirement failed", persons.error());
  auto logs = knowledge::reconcile_knowledge_logs(config, manifest.managed_logs, ReconcileMode::Targeted,
                                                  manifest.records, matches);
  if (!logs) return wrapped("targeted knowledge log retirement failed", logs.error());

  for (const std::string& key : retire) {
    manifest.sources.erase(key);
    manifest.records.erase(key);
  }
  settle_logs(config, manifest);
  return committed(targeted_commit_failed, RetractionCounts{*persons, *logs}, ledger.changed());
}

std::expected<RetractionCounts, KnowledgeError> retract_targeted_source(const fs::path& meeting,
                                                                        const config::Config& config) {
  ProvenanceLedger ledger(config);
  auto counts = retract_targeted_source(meeting, config, ledger);
  if (!counts) return counts;
  return committed(targeted_commit_failed, *counts, ledger.publish());
}

std::expected<RetractionCounts, KnowledgeError> reconcile_retracted_sources(const config::Config& config,
                                                                            ProvenanceLedger& ledger) {
  if (knowledge_inactive(config)) return RetractionCounts{};
  if (auto r = check_knowledge_folder(config.knowledge.path); !r) return std::unexpected(r.error());
  KnowledgeProvenanceManifest& manifest = ledger.manifest();
  if (auto r = restore_set_aside(config, manifest); !r) return std::unexpected(r.error());

  const std::map<std::string, std::string> current = current_revisions(config);
  const auto is_current = [&](const std::string& key, const std::string& revision) {
    const auto found = current.find(key);
    return found != current.end() && found->second == revision;
  };
  SourceSet keep;
  for (const auto& [key, revision] : manifest.sources)
    if (is_current(key, revision)) keep.insert(key);

  auto persons = reconcile_person_files(config, manifest.records, keep, ReconcileMode::Complete);
  if (!persons) return wrapped("knowledge source retirement failed", persons.error());
  auto logs = knowledge::reconcile_knowledge_logs(config, manifest.managed_logs, ReconcileMode::Complete,
                                                  manifest.records, keep);
  if (!logs) return wrapped("knowledge log retirement failed", logs.error());

  std::erase_if(manifest.sources, [&](const auto& entry) { return !keep.contains(entry.first); });
  std::erase_if(manifest.records, [&](const auto& entry) { return !manifest.sources.contains(entry.first); });
  settle_logs(config, manifest);
  return committed(commit_failed, RetractionCounts{*persons, *logs}, ledger.changed());
}

std::expected<RetractionCounts, KnowledgeError> reconcile_retracted_sources(const config::Config& config) {
  ProvenanceLedger ledger(config);
  auto counts = reconcile_retracted_sources(config, ledger);
  if (!counts) return counts;
  return committed(commit_failed, *counts, ledger.publish());
}

}  // namespace orvane::knowledge_ingest
