// Run folders and the evaluation's artifacts and summary.
#include "orvane/research/decode_hint_artifacts.hpp"

#include <fmt/format.h>

#include <ctime>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "research_files.hpp"
#include "run_folder.hpp"

namespace orvane::research::autoresearch {

namespace {

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%SZ", &tm);
  return std::string(buf, n);
}

}  // namespace

// In the data directory this run works in, as every other folder of the program.
fs::path default_research_root() { return base::data_dir() / "research" / "decode-hints"; }
fs::path default_comparison_root() { return base::data_dir() / "research" / "decode-hints-comparisons"; }

std::expected<fs::path, IoError> create_run_folder(const fs::path& root) {
  return claim_run_folder(root, utc_stamp());
}

std::expected<void, OrvaneError> write_research_file(const fs::path& path, std::string_view text) {
  if (auto written = base::util::write_atomic(path, text); !written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<DecodeHintEvalArtifacts, OrvaneError> write_decode_hint_eval_artifacts(
    const DecodeHintEvalRequest& request, const DecodeHintEvalReport& report) {
  auto dir = create_run_folder(request.output_root);
  if (!dir) return std::unexpected(std::move(dir.error()));
  DecodeHintEvalArtifacts a{*dir,
                            *dir / "request.json",
                            *dir / "results.json",
                            *dir / "baseline.json",
                            *dir / "candidate.json",
                            *dir / "summary.md"};
  const std::pair<const fs::path*, std::string> files[] = {
      {&a.request_json, pretty_text(request)},
      {&a.results_json, pretty_text(report)},
      {&a.baseline_json, pretty_text(transcript_set(report, false))},
      {&a.candidate_json, pretty_text(transcript_set(report, true))},
      {&a.summary_md, render_decode_hint_eval_summary(report)},
  };
  for (const auto& [path, text] : files)
    if (auto w = write_research_file(*path, text); !w) return std::unexpected(std::move(w.error()));
  return a;
}

std::string verdict_of(const DecodeHintEvalReport& report) {
  if (!report.failure_messages.empty()) return "FAIL";
  return report.totals.cases_allowed_failures > 0 ? "PASS WITH ALLOWED FAILURES" : "PASS";
}

std::string render_decode_hint_eval_summary(const DecodeHintEvalReport& r) {
  const auto& t = r.totals;
  std::vector<std::string> lines = {
      "# Decode Hint Eval Summary",
      "",
      fmt::format("- Verdict: **{}**", verdict_of(r)),
      fmt::format("- Corpus: `{}`", base::text::to_valid_utf8(r.corpus_path.native())),
      fmt::format("- Generated at: `{}`", r.generated_at),
      fmt::format("- Cases: {}", t.cases_total),
      fmt::format("- Passed: {}", t.cases_passed),
      fmt::format("- Failed: {}", t.cases_failed),
      fmt::format("- Allowed failures: {}", t.cases_allowed_failures),
      fmt::format("- Improved cases: {}", t.improved_cases),
      fmt::format("- Regressed cases: {}", t.regressed_cases),
      fmt::format("- Average candidate-minus-baseline WER delta: `{:.4f}`", t.average_delta_wer),
      "",
      "## Case results",
      "",
  };
  for (const auto& c : r.cases) {
    lines.push_back(fmt::format("- `{}`: {} [{}] (`{:.4f}` -> `{:.4f}`, delta `{:.4f}`)", c.id,
                                c.passed ? "pass" : "fail", c.status, c.baseline.wer, c.candidate.wer, c.delta_wer));
    if (!c.failure_reasons.empty()) lines.push_back(fmt::format("  reasons: {}", fmt::join(c.failure_reasons, "; ")));
    if (!c.allowed_failure_reasons.empty())
      lines.push_back(fmt::format("  allowed failures: {}", fmt::join(c.allowed_failure_reasons, "; ")));
  }
  if (!r.failure_messages.empty()) {
    lines.insert(lines.end(), {"", "## Failure messages", ""});
    for (const auto& m : r.failure_messages) lines.push_back("- " + m);
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace orvane::research::autoresearch
