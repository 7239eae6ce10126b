// The authorized corpus operation: scan, body, rescan, compare; its re-read; the
// summaries of selected meetings.
#include "orvane/search/corpus_operation.hpp"

#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/storage/policy_fs/seam.hpp"

#include "listing_scan.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t times_four(std::uint64_t v) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(v, 4u, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::uint64_t millis_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

ActiveCorpusBudget fresh_scan_budget(Clock::time_point deadline) {
  const ActiveCorpusBudget& ceilings = corpus_ceilings().scan;
  ActiveCorpusBudget budget;  // fresh counters
  budget.max_files = ceilings.max_files;
  budget.max_dirs = ceilings.max_dirs;
  budget.max_bytes = ceilings.max_bytes;
  budget.max_path_bytes = ceilings.max_path_bytes;
  budget.deadline = deadline;
  return budget;
}

Clock::time_point fixed_deadline() { return Clock::now() + corpus_ceilings().lifetime; }

// The second walk of an attempt, after the work on the first: whether the corpus is
// still the one the first walk saw, and how long the walk took.
struct Rescan {
  bool unchanged = false;
  std::uint64_t duration_ms = 0;
};

std::expected<Rescan, SearchError> rescan(const fs::path& meetings, Clock::time_point deadline,
                                          const AuthorizedCorpusSnapshot& before);

// Said once per scan, as the scans of the other operations say it: in the step log, as
// the person reads the notes named and the reader's own count.
void warn_left_out(std::uint64_t left_out) {
  if (left_out != 0)
    spdlog::info("excluded unreadable or unstable active Markdown candidates from aggregate revision "
                 "excluded_candidates={}",
                 left_out);
}

// The file stem of a path: a name whose only dot leads stays whole.
std::optional<std::string> stem_title(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  return base::text::to_valid_utf8(path.stem().native());
}

}  // namespace

CorpusCeilings& corpus_ceilings() {
  thread_local CorpusCeilings ceilings;
  return ceilings;
}

ActiveCorpusBudget operation_budget(const ActiveCorpusBudget& scan) {
  ActiveCorpusBudget budget;
  budget.max_files = times_four(scan.max_files);
  budget.max_dirs = times_four(scan.max_dirs);
  budget.max_bytes = times_four(scan.max_bytes);
  budget.max_path_bytes = times_four(scan.max_path_bytes);
  budget.deadline = scan.deadline;
  return budget;
}

SearchError corpus_refusal(std::string message) { return SearchError(IoError(IoErrorKind::Other, std::move(message))); }

SearchError corpus_verification_error(std::string_view verb, note::markdown::ActiveCorpusError kind) {
  return corpus_refusal("meeting corpus could not be " + std::string(verb) + " safely: " +
                        std::string(note::markdown::active_corpus_error_text(kind)));
}

namespace {

// Against the first scan: a note whose settled status is unchanged is not read again.
std::expected<Rescan, SearchError> rescan(const fs::path& meetings, Clock::time_point deadline,
                                          const AuthorizedCorpusSnapshot& before) {
  storage::policy_fs::seam::reach("search.before_rescan");
  const auto start = Clock::now();
  auto again = note::markdown::active_corpus_unchanged(meetings, fresh_scan_budget(deadline), before);
  if (!again) return std::unexpected(corpus_verification_error("reverified", again.error()));
  return Rescan{std::move(*again), millis_since(start)};
}

}  // namespace

std::expected<void, SearchError> run_authorized_corpus_operation(const fs::path& meetings, const CorpusBody& body,
                                                                 std::uint64_t* left_out, const FirstScanMapping* mapping) {
  const auto deadline = fixed_deadline();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (Clock::now() >= deadline) return std::unexpected(corpus_refusal("meeting corpus could not be verified safely"));
    const auto scan_start = Clock::now();
    if (mapping != nullptr && mapping->begin) mapping->begin();
    auto first = mapping != nullptr && mapping->map
                     ? note::markdown::scan_active_corpus_mapping(meetings, fresh_scan_budget(deadline), mapping->map)
                     : note::markdown::scan_active_corpus(meetings, fresh_scan_budget(deadline));
    if (!first) return std::unexpected(corpus_verification_error("verified", first.error()));
    AuthorizedCorpusSnapshot snapshot = std::move(*first);
    snapshot.budget = operation_budget(snapshot.budget);
    const auto precheck = millis_since(scan_start);

    if (Clock::now() >= deadline) return std::unexpected(corpus_refusal("meeting corpus authorization deadline elapsed"));
    const auto body_start = Clock::now();
    if (auto done = body(snapshot); !done) return std::unexpected(std::move(done.error()));
    const auto operation = millis_since(body_start);
    if (Clock::now() >= deadline) return std::unexpected(corpus_refusal("meeting corpus authorization deadline elapsed"));

    auto again = rescan(meetings, deadline, snapshot);
    if (!again) return std::unexpected(std::move(again.error()));
    base::diag::logger("orvane_core::search")
        ->debug("meeting corpus authorized operation attempt={} precheck_duration_ms={} operation_duration_ms={} "
                "postcheck_duration_ms={}",
                attempt, precheck, operation, again->duration_ms);
    if (again->unchanged) {
      if (left_out != nullptr) *left_out = snapshot.left_out;
      return {};
    }
  }
  return std::unexpected(corpus_refusal("meeting corpus changed while materializing the result"));
}

std::expected<void, SearchError> run_authorized_listing(const fs::path& meetings, const ListingSteps& steps,
                                                        std::uint64_t* left_out) {
  const auto deadline = fixed_deadline();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (Clock::now() >= deadline) return std::unexpected(corpus_refusal("meeting corpus could not be verified safely"));
    if (steps.begin) steps.begin();
    const auto scan_start = Clock::now();
    const detail::HeadMapper* map = steps.map ? &steps.map : nullptr;
    static const detail::HeadMapper ignore = [](const note::markdown::ActiveMarkdownHead&, std::size_t) {};
    auto first = detail::scan_listing(meetings, fresh_scan_budget(deadline), map != nullptr ? map : &ignore);
    if (!first) return std::unexpected(corpus_verification_error("verified", first.error()));
    ListingSnapshot snapshot{std::move(*first), {}};
    snapshot.budget = operation_budget(fresh_scan_budget(deadline));
    std::uint64_t dropped = snapshot.revision.left_out;
    std::size_t results = 0;
    if (steps.finish) {
      auto finished = steps.finish(snapshot, dropped);
      if (!finished) return std::unexpected(std::move(finished.error()));
      results = *finished;
    }
    warn_left_out(dropped);
    const auto precheck = millis_since(scan_start);
    if (Clock::now() >= deadline) return std::unexpected(corpus_refusal("meeting corpus authorization deadline elapsed"));

    storage::policy_fs::seam::reach("search.before_rescan");
    const auto rescan_start = Clock::now();
    auto again = detail::scan_listing(meetings, fresh_scan_budget(deadline), nullptr);
    if (!again) return std::unexpected(corpus_verification_error("reverified", again.error()));
    // The rescan takes no note it did not find before: when the two agree, it left out
    // what the first scan and the reads after it left out, and says so as a scan does.
    warn_left_out(dropped);
    base::diag::logger("orvane_core::search")
        ->debug("meeting list phases attempt={} mode={} precheck_duration_ms={} postcheck_duration_ms={} "
                "result_count={}",
                attempt, steps.mode, precheck, millis_since(rescan_start), results);
    if (*again == snapshot.revision) {
      if (left_out != nullptr) *left_out = dropped;
      return {};
    }
  }
  return std::unexpected(corpus_refusal("meeting corpus changed while materializing the result"));
}

std::optional<note::markdown::StableActiveMarkdown> read_listed_meeting(const ListingSnapshot& snapshot,
                                                                       const fs::path& note) {
  const auto& budget = snapshot.budget;
  if (budget.deadline_elapsed()) return std::nullopt;
  auto read = note::markdown::read_stable_active_markdown_within(note, snapshot.revision.root, budget);
  if (!read || !budget.admit(1, 0, read->text.size()) || budget.deadline_elapsed()) return std::nullopt;
  const auto recorded = snapshot.revision.entries.find(read->path.native());
  if (recorded == snapshot.revision.entries.end() ||
      recorded->second.device != static_cast<std::uint64_t>(read->device) || recorded->second.inode != read->inode ||
      recorded->second.size != static_cast<std::int64_t>(read->text.size()))
    return std::nullopt;
  return read;
}

std::expected<note::markdown::StableActiveMarkdown, SearchError> reread_allowlisted_meeting(
    const AuthorizedCorpusSnapshot& snapshot, const fs::path& note) {
  // read_corpus_candidate checks the deadline before and after the read, charges the
  // budget and compares the revision with the snapshot's entry.
  auto read = note::markdown::read_corpus_candidate(snapshot, note);
  if (!read) return std::unexpected(corpus_refusal("an allowlisted meeting changed while materializing the result"));
  return std::move(*read);
}

std::vector<SelectedMeetingSummary> summarize_selected_meetings(
    const std::vector<std::pair<fs::path, std::string>>& selected, const config::Config& config) {
  std::vector<SelectedMeetingSummary> out;
  out.reserve(selected.size());
  for (const auto& [path, sharing_id] : selected) {
    SelectedMeetingSummary summary{path, sharing_id, {}, {}, false};
    if (auto read = read_authorized_meeting(path, config, false)) {
      summary.title = read->frontmatter.title;
      summary.date = base::timefmt::format_rfc3339(read->frontmatter.date);
      summary.readable = true;
    } else {
      summary.title = stem_title(path);
    }
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace orvane::search
