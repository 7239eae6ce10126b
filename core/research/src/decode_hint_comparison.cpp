// Reading reports back, comparing two of them, and the comparison's folder and summary.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/research/decode_hint_artifacts.hpp"
#include "research_files.hpp"

namespace orvane::research::autoresearch {

namespace {

fs::path report_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) ? path / "results.json" : path;
}

using Strings = std::vector<std::string>;

// Sorted, each once: the left set without the right one.
Strings set_minus(const Strings& left, const Strings& right) {
  const std::set<std::string> l(left.begin(), left.end()), r(right.begin(), right.end());
  Strings out;
  std::ranges::set_difference(l, r, std::back_inserter(out));
  return out;
}

DecodeHintEvalComparisonCase shared_case(const DecodeHintEvalCaseResult& l, const DecodeHintEvalCaseResult& r,
                                         DecodeHintEvalComparisonTotals& t) {
  DecodeHintEvalComparisonCase c;
  c.id = l.id;
  c.status = "shared";
  c.left_candidate_wer = l.candidate.wer;
  c.right_candidate_wer = r.candidate.wer;
  const double delta = r.candidate.wer - l.candidate.wer;
  c.candidate_wer_delta = delta;
  c.left_passed = l.passed;
  c.right_passed = r.passed;
  c.gained_focus_hits = set_minus(r.candidate.focus_hits, l.candidate.focus_hits);
  c.lost_focus_hits = set_minus(l.candidate.focus_hits, r.candidate.focus_hits);
  c.newly_missing_terms = set_minus(r.failure_reasons, l.failure_reasons);
  c.resolved_failures = set_minus(l.failure_reasons, r.failure_reasons);
  c.newly_allowed_failures = set_minus(r.allowed_failure_reasons, l.allowed_failure_reasons);
  c.resolved_allowed_failures = set_minus(l.allowed_failure_reasons, r.allowed_failure_reasons);
  ++t.shared_cases;
  ++(delta < 0 ? t.improved_cases : delta > 0 ? t.regressed_cases : t.unchanged_cases);
  if (!l.passed && r.passed) ++t.newly_passing_cases;
  if (l.passed && !r.passed) ++t.newly_failing_cases;
  return c;
}

std::expected<DecodeHintEvalReport, OrvaneError> load_file(const fs::path& file) {
  auto text = base::util::read_file(file);
  if (!text)
    return std::unexpected(IoError(text.error().kind(), fmt::format("{}: {}", file.string(), text.error().text())));
  auto report = json::read<DecodeHintEvalReport>(*text);
  if (!report) return std::unexpected(IoError(IoErrorKind::InvalidData, report.error().text()));
  return std::move(*report);
}

}  // namespace

std::expected<DecodeHintEvalReport, OrvaneError> load_decode_hint_eval_report(const fs::path& path) {
  return load_file(report_file(path));
}

std::expected<DecodeHintEvalComparisonReport, OrvaneError> compare_decode_hint_eval_reports(const fs::path& left,
                                                                                            const fs::path& right) {
  DecodeHintEvalComparisonReport out;
  out.left_path = report_file(left);
  out.right_path = report_file(right);
  auto l = load_file(out.left_path);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = load_file(out.right_path);
  if (!r) return std::unexpected(std::move(r.error()));

  // A report holding an id twice is compared by its later case.
  std::map<std::string, const DecodeHintEvalCaseResult*> lefts, rights;
  for (const auto& c : l->cases) lefts[c.id] = &c;
  for (const auto& c : r->cases) rights[c.id] = &c;
  std::set<std::string> ids;
  for (const auto& [id, _] : lefts) ids.insert(id);
  for (const auto& [id, _] : rights) ids.insert(id);

  auto& t = out.totals;
  for (const auto& id : ids) {
    const auto li = lefts.find(id);
    const auto ri = rights.find(id);
    if (li != lefts.end() && ri != rights.end()) {
      out.cases.push_back(shared_case(*li->second, *ri->second, t));
    } else if (ri != rights.end()) {
      const auto& rc = *ri->second;
      DecodeHintEvalComparisonCase c;
      c.id = id;
      c.status = "added";
      c.right_candidate_wer = rc.candidate.wer;
      c.right_passed = rc.passed;
      c.gained_focus_hits = rc.candidate.focus_hits;
      c.newly_missing_terms = rc.failure_reasons;
      c.newly_allowed_failures = rc.allowed_failure_reasons;
      ++t.added_cases;
      out.cases.push_back(std::move(c));
    } else {
      const auto& lc = *li->second;
      DecodeHintEvalComparisonCase c;
      c.id = id;
      c.status = "removed";
      c.left_candidate_wer = lc.candidate.wer;
      c.left_passed = lc.passed;
      c.lost_focus_hits = lc.candidate.focus_hits;
      c.resolved_failures = lc.failure_reasons;
      c.resolved_allowed_failures = lc.allowed_failure_reasons;
      ++t.removed_cases;
      out.cases.push_back(std::move(c));
    }
  }
  out.generated_at = utc_now_rfc3339();
  return out;
}

std::string render_decode_hint_eval_comparison_summary(const DecodeHintEvalComparisonReport& r) {
  const auto& t = r.totals;
  std::vector<std::string> lines = {
      "# Decode Hint Eval Comparison",
      "",
      fmt::format("- Left: `{}`", base::text::to_valid_utf8(r.left_path.native())),
      fmt::format("- Right: `{}`", base::text::to_valid_utf8(r.right_path.native())),
      fmt::format("- Generated at: `{}`", r.generated_at),
      fmt::format("- Shared cases: {}", t.shared_cases),
      fmt::format("- Added cases: {}", t.added_cases),
      fmt::format("- Removed cases: {}", t.removed_cases),
      fmt::format("- Improved cases: {}", t.improved_cases),
      fmt::format("- Regressed cases: {}", t.regressed_cases),
      fmt::format("- Newly passing: {}", t.newly_passing_cases),
      fmt::format("- Newly failing: {}", t.newly_failing_cases),
      "",
      "## Case deltas",
      "",
  };
  for (const auto& c : r.cases) {
    if (c.left_candidate_wer && c.right_candidate_wer && c.candidate_wer_delta)
      lines.push_back(fmt::format("- `{}` [{}]: candidate WER `{:.4f}` -> `{:.4f}` (delta `{:.4f}`)", c.id, c.status,
                                  *c.left_candidate_wer, *c.right_candidate_wer, *c.candidate_wer_delta));
    else if (c.left_candidate_wer && !c.right_candidate_wer && !c.candidate_wer_delta)
      lines.push_back(fmt::format("- `{}` [{}]: removed case (left candidate WER `{:.4f}`)", c.id, c.status,
                                  *c.left_candidate_wer));
    else if (c.right_candidate_wer && !c.left_candidate_wer && !c.candidate_wer_delta)
      lines.push_back(fmt::format("- `{}` [{}]: new case on right with candidate WER `{:.4f}`", c.id, c.status,
                                  *c.right_candidate_wer));
    else
      lines.push_back(fmt::format("- `{}` [{}]", c.id, c.status));
    const std::pair<const char*, const Strings*> comma[] = {{"  gained hits: {}", &c.gained_focus_hits},
                                                            {"  lost hits: {}", &c.lost_focus_hits}};
    for (const auto& [form, list] : comma)
      if (!list->empty()) lines.push_back(fmt::format(fmt::runtime(form), fmt::join(*list, ", ")));
    const std::pair<const char*, const Strings*> semi[] = {
        {"  resolved failures: {}", &c.resolved_failures},
        {"  new failures: {}", &c.newly_missing_terms},
        {"  new allowed failures: {}", &c.newly_allowed_failures},
        {"  resolved allowed failures: {}", &c.resolved_allowed_failures}};
    for (const auto& [form, list] : semi)
      if (!list->empty()) lines.push_back(fmt::format(fmt::runtime(form), fmt::join(*list, "; ")));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::expected<DecodeHintEvalComparisonArtifacts, OrvaneError> write_decode_hint_eval_comparison_artifacts(
    const DecodeHintEvalComparisonRequest& request, const DecodeHintEvalComparisonReport& report) {
  auto dir = create_run_folder(request.output_root);
  if (!dir) return std::unexpected(std::move(dir.error()));
  DecodeHintEvalComparisonArtifacts a{*dir, *dir / "request.json", *dir / "comparison.json", *dir / "summary.md"};
  const std::pair<const fs::path*, std::string> files[] = {
      {&a.request_json, pretty_text(request)},
      {&a.comparison_json, pretty_text(report)},
      {&a.summary_md, render_decode_hint_eval_comparison_summary(report)},
  };
  for (const auto& [path, text] : files)
    if (auto w = write_research_file(*path, text); !w) return std::unexpected(std::move(w.error()));
  return a;
}

}  // namespace orvane::research::autoresearch
