// The reports as authorized corpus operations: the folder must exist (open actions
// answer none instead). Each attempt's first scan hands every note it reads to the
// report's per-note step on the reader threads, and the body combines those parts in
// the snapshot's path order; the rescan still decides whether the answer stands.
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "orvane/base/diag.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/search/corpus_operation.hpp"
#include "orvane/search/reports.hpp"
#include "report_steps.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
using note::markdown::StableActiveMarkdown;

namespace {

// The parts one scan made, by path, each with the digest of the text it came from, so
// a part is only used for the very revision the snapshot recorded.
template <class Part>
class ScannedParts {
 public:
  void clear() {
    std::lock_guard lock(mutex_);
    parts_.clear();
  }
  void put(const StableActiveMarkdown& note, Part part) {
    std::lock_guard lock(mutex_);
    parts_.insert_or_assign(note.path.native(), Entry{note.sha256, std::move(part)});
  }
  std::optional<Part> take(const fs::path& path, const storage::policy_fs::Sha256& sha256) {
    std::lock_guard lock(mutex_);
    const auto found = parts_.find(path.native());
    if (found == parts_.end() || found->second.sha256 != sha256) return std::nullopt;
    return std::move(found->second.part);
  }

 private:
  struct Entry {
    storage::policy_fs::Sha256 sha256;
    Part part;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> parts_;
};

// The snapshot's notes in path order, each as its scanned part; a note without one (only
// when reading again is asked for, since a successful scan mapped every note it kept)
// is read again and taken in here.
template <class Steps>
std::expected<typename Steps::Result, SearchError> combine(const AuthorizedCorpusSnapshot& snapshot, Steps steps,
                                                           ScannedParts<typename Steps::Part>* scanned) {
  std::uint64_t unmapped = 0;
  for (const auto& [path, revision] : snapshot.files) {
    if (scanned != nullptr) {
      if (auto part = scanned->take(path, revision.sha256)) {
        steps.add(std::move(*part));
        continue;
      }
      ++unmapped;
    }
    auto note = reread_allowlisted_meeting(snapshot, path);
    if (!note) return std::unexpected(std::move(note.error()));
    steps.add(steps.part({note->path, note->text}));
  }
  if (unmapped != 0)
    base::diag::logger("orvane_core::search")->warn("report read {} notes again that its scan had not taken in", unmapped);
  return steps.finish();
}

// The report run as one operation over the folder, which must exist before it starts
// and again at the start of each attempt; `fresh` makes the report's steps, once for
// the scans' per-note work and once more for each attempt's combination.
template <class Fresh>
auto over_folder(const fs::path& folder, Fresh fresh, bool missing_gives_none, std::uint64_t* left_out = nullptr)
    -> std::expected<typename std::invoke_result_t<Fresh>::Result, SearchError> {
  using Steps = std::invoke_result_t<Fresh>;
  using Result = typename Steps::Result;
  const auto missing = [&]() -> std::expected<Result, SearchError> {
    if (missing_gives_none) return Result{};
    return std::unexpected(SearchError::DirNotFound{folder});
  };
  if (!base::util::exists_following(folder)) return missing();

  const Steps per_note = fresh();
  ScannedParts<typename Steps::Part> scanned;
  const FirstScanMapping mapping{[&] { scanned.clear(); },
                                 [&](const StableActiveMarkdown& note) {
                                   scanned.put(note, per_note.part({note.path, note.text}));
                                 }};
  const bool from_scan = report_reading() == ReportReading::FirstScan;
  return authorized_corpus_operation<Result>(
      folder,
      [&](const AuthorizedCorpusSnapshot& snapshot) -> std::expected<Result, SearchError> {
        if (!base::util::exists_following(folder)) return missing();
        return combine(snapshot, fresh(), from_scan ? &scanned : nullptr);
      },
      left_out, from_scan ? &mapping : nullptr);
}

}  // namespace

ReportReading& report_reading() {
  thread_local ReportReading reading = ReportReading::FirstScan;
  return reading;
}

std::expected<std::vector<OpenActionItem>, SearchError> find_open_actions(const config::Config& config,
                                                                          std::optional<std::string_view> assignee,
                                                                          bool include_restricted) {
  return over_folder(
      config.output_dir, [&] { return report_steps::OpenActions(assignee, include_restricted); }, true);
}

std::expected<std::vector<IntentReference>, SearchError> search_intents(std::string_view query, const config::Config& config,
                                                                        const SearchFilters& filters,
                                                                        const SpeakerOverlay& overlay,
                                                                        std::uint64_t* left_out) {
  return over_folder(
      config.output_dir, [&] { return report_steps::Intents(query, filters, overlay); }, false, left_out);
}

std::expected<PersonProfile, SearchError> person_profile(const config::Config& config, std::string_view name,
                                                         const SpeakerOverlay& overlay) {
  return over_folder(config.output_dir, [&] { return report_steps::Profile(name, overlay); }, false);
}

std::expected<ConsistencyReport, SearchError> consistency_report(const config::Config& config,
                                                                 std::optional<std::string_view> owner,
                                                                 std::int64_t stale_after_days,
                                                                 const SpeakerOverlay& overlay) {
  // Each attempt's combination fixes the ages at its own start, as the scans' parts do
  // not depend on the time.
  return over_folder(
      config.output_dir,
      [&] { return report_steps::Consistency(owner, stale_after_days, std::chrono::system_clock::now(), overlay); },
      false);
}

std::expected<ResearchContext, SearchError> cross_meeting_research(std::string_view query, const config::Config& config,
                                                                   const SearchFilters& filters,
                                                                   const SpeakerOverlay& overlay) {
  return over_folder(
      config.output_dir, [&] { return report_steps::Research(query, filters, overlay); }, false);
}

}  // namespace orvane::search
