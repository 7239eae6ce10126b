// The newest-first listing of decode-hint runs and comparisons under the default roots.
#include <fmt/format.h>

#include <algorithm>

#include "orvane/base/util/files.hpp"
#include "orvane/research/decode_hint_artifacts.hpp"

namespace orvane::research::autoresearch {

namespace {

// The folders directly under `root` (links not followed), in the order the file
// system gives them; none when the root does not exist.
std::expected<std::vector<fs::path>, IoError> run_folders(const fs::path& root) {
  std::error_code ec;
  const auto status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) return std::vector<fs::path>{};
  std::vector<fs::path> out;
  fs::directory_iterator it(root, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    const auto type = it->symlink_status(ec).type();
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    if (type == fs::file_type::directory) out.push_back(it->path());
  }
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return out;
}

std::expected<DecodeHintEvalComparisonReport, OrvaneError> load_comparison(const fs::path& file) {
  auto text = base::util::read_file(file);
  if (!text)
    return std::unexpected(IoError(text.error().kind(), fmt::format("{}: {}", file.string(), text.error().text())));
  auto report = json::read<DecodeHintEvalComparisonReport>(*text);
  if (!report) return std::unexpected(IoError(IoErrorKind::InvalidData, report.error().text()));
  return std::move(*report);
}

bool allowed_failures_changed(const DecodeHintEvalComparisonReport& r) {
  return std::ranges::any_of(r.cases, [](const DecodeHintEvalComparisonCase& c) {
    return !c.newly_allowed_failures.empty() || !c.resolved_allowed_failures.empty();
  });
}

}  // namespace

std::expected<std::vector<DecodeHintRunSummary>, OrvaneError> list_decode_hint_runs_in(const fs::path& research_root,
                                                                                       const fs::path& comparison_root,
                                                                                       std::size_t limit) {
  std::vector<DecodeHintRunSummary> out;
  auto evals = run_folders(research_root);
  if (!evals) return std::unexpected(std::move(evals.error()));
  for (const auto& dir : *evals) {
    if (dir.filename() == "clips" || !base::util::exists_no_follow(dir / "results.json")) continue;
    auto report = load_decode_hint_eval_report(dir / "results.json");
    if (!report) return std::unexpected(std::move(report.error()));
    const auto& t = report->totals;
    const std::string status = !report->failure_messages.empty() ? "fail"
                               : t.cases_allowed_failures > 0    ? "allowed-failure"
                                                                 : "pass";
    out.push_back({"decode-hints", dir, report->generated_at, status, report->corpus_path, t.cases_total,
                   t.cases_failed, t.improved_cases, t.regressed_cases, 0, 0, dir / "summary.md"});
  }
  auto comparisons = run_folders(comparison_root);
  if (!comparisons) return std::unexpected(std::move(comparisons.error()));
  for (const auto& dir : *comparisons) {
    if (!base::util::exists_no_follow(dir / "comparison.json")) continue;
    auto report = load_comparison(dir / "comparison.json");
    if (!report) return std::unexpected(std::move(report.error()));
    const auto& t = report->totals;
    const std::string status = t.newly_failing_cases > 0 || t.regressed_cases > 0 ? "mixed"
                               : allowed_failures_changed(*report)                ? "allowed-failure-changed"
                                                                                  : "improved-or-stable";
    out.push_back({"decode-hints-comparison", dir, report->generated_at, status, report->right_path,
                   t.shared_cases + t.added_cases, t.newly_failing_cases + t.regressed_cases, t.improved_cases,
                   t.regressed_cases, t.newly_passing_cases, t.newly_failing_cases, dir / "summary.md"});
  }
  std::ranges::stable_sort(out, [](const DecodeHintRunSummary& a, const DecodeHintRunSummary& b) {
    return a.generated_at > b.generated_at;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::expected<std::vector<DecodeHintRunSummary>, OrvaneError> list_decode_hint_runs(std::size_t limit) {
  return list_decode_hint_runs_in(default_research_root(), default_comparison_root(), limit);
}

}  // namespace orvane::research::autoresearch
