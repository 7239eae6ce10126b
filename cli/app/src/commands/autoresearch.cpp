// The `autoresearch` commands: inputs and output roots, the request details, the
// printed reports and the JSON envelopes over the research library.
#include "commands/autoresearch.hpp"

#include <fmt/format.h>

#include <vector>

#include "app/output.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/research/decode_hint_artifacts.hpp"
#include "orvane/research/decode_hint_eval.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::cli_app {

namespace {

namespace ar = research::autoresearch;
namespace bc = storage::bounded_child;
namespace fs = std::filesystem;

constexpr std::string_view run_label = "orvane autoresearch decode-hints";
constexpr std::string_view compare_label = "orvane autoresearch compare-decode-hints";
constexpr std::string_view list_label = "orvane autoresearch list-decode-hints";

// git answers at once; a hung one must not hold the run's artifacts back.
constexpr std::chrono::seconds git_budget{10};

std::string research_path_text(const fs::path& p) { return base::text::to_valid_utf8(p.native()); }

std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::string eval_report_text(const ar::DecodeHintEvalReport& report, const ar::DecodeHintEvalArtifacts& artifacts) {
  const auto& t = report.totals;
  const std::string verdict = !report.failure_messages.empty() ? "FAIL"
                              : t.cases_allowed_failures > 0   ? "PASS WITH ALLOWED FAILURES"
                                                               : "PASS";
  std::vector<std::string> lines = {
      "Decode hint eval: " + verdict,
      fmt::format("Cases: {}", t.cases_total),
      fmt::format("Passed: {}", t.cases_passed),
      fmt::format("Failed: {}", t.cases_failed),
      fmt::format("Allowed failures: {}", t.cases_allowed_failures),
      "Artifacts: " + research_path_text(artifacts.run_dir),
  };
  if (!report.failure_messages.empty()) {
    lines.insert(lines.end(), {"", "Failure messages:"});
    for (const auto& m : report.failure_messages) lines.push_back("- " + m);
  } else if (t.cases_allowed_failures > 0) {
    lines.insert(lines.end(), {"", "Allowed-failure cases:"});
    for (const auto& c : report.cases)
      if (!c.allowed_failure_reasons.empty())
        lines.push_back(fmt::format("- {}: {}", c.id, fmt::join(c.allowed_failure_reasons, "; ")));
  }
  return lines_text(lines);
}

}  // namespace

std::optional<std::string> working_directory_commit() {
  bc::BoundedCommand command("git");
  command.arg("rev-parse").arg("HEAD");
  auto ran = std::move(command).run(nullptr, bc::StdoutPolicy::Capture{64 * 1024}, {0, git_budget}, false);
  if (!ran || ran->timed_out || ran->status != 0 || !base::text::valid_utf8(ran->stdout_bytes)) return std::nullopt;
  std::string commit(base::text::trim_white_space(ran->stdout_bytes));
  if (commit.empty()) return std::nullopt;
  return commit;
}

CliResult<> cmd_autoresearch_decode_hints(const fs::path& corpus, const std::optional<fs::path>& out_root,
                                          const std::optional<std::string>& engine, bool json) {
  const ar::DecodeHintEvalOptions options{engine};
  auto report = ar::run_decode_hint_eval_corpus(corpus, options);
  if (!report) return std::unexpected(CliError::from_core(report.error()));
  ar::DecodeHintEvalRequest request{std::string(run_label),
                                    base::timefmt::rfc3339_now(),
                                    corpus,
                                    out_root.value_or(ar::default_research_root()),
                                    working_directory_commit(),
                                    options};
  auto artifacts = ar::write_decode_hint_eval_artifacts(request, *report);
  if (!artifacts) return std::unexpected(CliError::from_core(artifacts.error()));
  if (json) {
    nlohmann::ordered_json data;
    data["report"] = json::write(*report);
    data["artifacts"] = json::write(*artifacts);
    if (auto printed = out_json(json_envelope(run_label, std::move(data))); !printed) return printed;
  } else if (auto printed = out(eval_report_text(*report, *artifacts)); !printed) {
    return printed;
  }
  if (!report->failure_messages.empty())
    return std::unexpected(CliError(fmt::format("decode hint eval failed; see {}", research_path_text(artifacts->summary_md))));
  return {};
}

CliResult<> cmd_autoresearch_compare(const fs::path& left, const fs::path& right,
                                     const std::optional<fs::path>& out_root, bool json) {
  auto comparison = ar::compare_decode_hint_eval_reports(left, right);
  if (!comparison) return std::unexpected(CliError::from_core(comparison.error()));
  const ar::DecodeHintEvalComparisonRequest request{std::string(compare_label), base::timefmt::rfc3339_now(), left,
                                                    right, out_root.value_or(ar::default_comparison_root())};
  auto artifacts = ar::write_decode_hint_eval_comparison_artifacts(request, *comparison);
  if (!artifacts) return std::unexpected(CliError::from_core(artifacts.error()));
  if (json) {
    nlohmann::ordered_json data;
    data["report"] = json::write(*comparison);
    data["artifacts"] = json::write(*artifacts);
    return out_json(json_envelope(compare_label, std::move(data)));
  }
  const auto& t = comparison->totals;
  return out(lines_text({
      "Decode hint eval comparison",
      fmt::format("Shared cases: {}", t.shared_cases),
      fmt::format("Added cases: {}", t.added_cases),
      fmt::format("Removed cases: {}", t.removed_cases),
      fmt::format("Improved cases: {}", t.improved_cases),
      fmt::format("Regressed cases: {}", t.regressed_cases),
      fmt::format("Newly passing: {}", t.newly_passing_cases),
      fmt::format("Newly failing: {}", t.newly_failing_cases),
      "Artifacts: " + research_path_text(artifacts->run_dir),
  }));
}

CliResult<> cmd_autoresearch_list(std::uint64_t limit, bool json) {
  auto runs = ar::list_decode_hint_runs(static_cast<std::size_t>(limit));
  if (!runs) return std::unexpected(CliError::from_core(runs.error()));
  if (json) return out_json(json_envelope(list_label, json::write(*runs)));
  if (runs->empty()) return out("No decode-hint research runs found.\n");
  std::vector<std::string> lines = {"Recent decode-hint research runs"};
  for (const auto& r : *runs) {
    lines.push_back(
        fmt::format("- {} [{}] {} cases, {} failed, {} improved, {} regressed, {} newly passing, {} newly failing",
                    r.generated_at, r.kind, r.cases_total, r.cases_failed, r.improved_cases, r.regressed_cases,
                    r.newly_passing_cases, r.newly_failing_cases));
    lines.push_back("  status: " + r.status);
    lines.push_back("  source: " + research_path_text(r.source_path));
    lines.push_back("  dir: " + research_path_text(r.run_dir));
    lines.push_back("  summary: " + research_path_text(r.summary_path));
  }
  return out(lines_text(lines));
}

}  // namespace orvane::cli_app
