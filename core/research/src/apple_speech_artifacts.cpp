// A speech benchmark run's folder and files, and the Markdown summary's layout.
#include "orvane/research/apple_speech_artifacts.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <optional>
#include <utility>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "run_folder.hpp"

namespace orvane::research::apple_speech {

namespace {

namespace fs = std::filesystem;

std::string run_stamp() {
  const base::timefmt::DateTime t = base::timefmt::to_utc(ArtifactsClock::now());
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string two_places(const std::optional<double>& v, double scale = 1.0) {
  return v ? fmt::format("{:.2f}", *v * scale) : std::string("n/a");
}

std::string backend_line(std::string_view name, const AppleSpeechBackendTotals& t) {
  return fmt::format(
      "- {}: succeeded `{}/{}`; avg elapsed `{}` ms; avg first-result `{}` ms; avg WER `{}`; avg WER "
      "(punct-insensitive) `{}`",
      name, t.cases_succeeded, t.cases_total, two_places(t.average_elapsed_ms),
      two_places(t.average_first_result_elapsed_ms), two_places(t.average_wer, 100.0),
      two_places(t.average_wer_punct_insensitive, 100.0));
}

void backend_lines(std::vector<std::string>& lines, const AppleSpeechBenchmarkTotals& totals) {
  lines.push_back(backend_line("SpeechTranscriber", totals.speech_transcriber));
  lines.push_back(backend_line("DictationTranscriber", totals.dictation_transcriber));
  lines.push_back(backend_line("Whisper", totals.whisper));
  lines.push_back(backend_line("Parakeet", totals.parakeet));
}

std::string case_line(std::string_view name, const AppleSpeechBackendResult& r) {
  const std::string elapsed = r.total_elapsed_ms ? std::to_string(*r.total_elapsed_ms) : std::string("n/a");
  return fmt::format("  {}: {} / {} ms / WER {} / WER no-punct {}{}", name, r.status, elapsed, two_places(r.wer, 100.0),
                     two_places(r.wer_punct_insensitive, 100.0), term_note(r));
}

std::string_view availability(const std::optional<bool>& available) {
  if (!available) return "n/a";
  return *available ? "true" : "false";
}

}  // namespace

fs::path default_research_root() { return base::data_dir() / "research" / "apple-speech"; }

std::string term_note(const AppleSpeechBackendResult& result) {
  std::vector<std::string> parts;
  if (!result.required_terms_missing.empty())
    parts.push_back(fmt::format("missing required: {}", fmt::join(result.required_terms_missing, ", ")));
  if (!result.forbidden_terms_found.empty())
    parts.push_back(fmt::format("forbidden: {}", fmt::join(result.forbidden_terms_found, ", ")));
  if (parts.empty()) return "";
  return fmt::format("; {}", fmt::join(parts, "; "));
}

std::string render_benchmark_summary(const AppleSpeechBenchmarkReport& report) {
  const AppleSpeechCapabilityReport& caps = report.capabilities;
  std::vector<std::string> lines = {
      "# Apple Speech Benchmark Summary",
      "",
      fmt::format("- Generated at: `{}`", report.generated_at),
      fmt::format("- Corpus: `{}`", report.corpus_path),
      fmt::format("- Configured Pellum engine during run: `{}`", report.configured_engine),
      "",
      "## Capability snapshot",
      "",
      fmt::format("- SpeechTranscriber available: `{}`", availability(caps.speech_transcriber.is_available)),
      fmt::format("- SpeechTranscriber asset status: `{}`", caps.speech_transcriber.asset_status),
      fmt::format("- DictationTranscriber asset status: `{}`", caps.dictation_transcriber.asset_status),
  };
  if (!caps.notes.empty()) lines.push_back(fmt::format("- Capability notes: {}", fmt::join(caps.notes, " | ")));
  lines.insert(lines.end(), {"", "## Overall metrics", ""});
  backend_lines(lines, report.totals);
  const std::pair<std::string_view, const AppleSpeechBenchmarkTotals*> slices[] = {
      {"meeting", &report.slices.meeting}, {"dictation", &report.slices.dictation}, {"memo", &report.slices.memo}};
  for (const auto& [name, totals] : slices) {
    lines.insert(lines.end(), {"", fmt::format("## {} metrics", name), ""});
    backend_lines(lines, *totals);
  }
  lines.insert(lines.end(), {"", "## Cases", ""});
  for (const AppleSpeechBenchmarkCaseResult& c : report.cases) {
    lines.push_back(fmt::format("- `{}` [{} {}]", c.id, note::markdown::written_form(c.content_type), c.locale));
    lines.push_back(case_line("speech", c.speech_transcriber));
    lines.push_back(case_line("dictation", c.dictation_transcriber));
    lines.push_back(case_line("whisper", c.whisper));
    lines.push_back(case_line("parakeet", c.parakeet));
  }
  lines.insert(lines.end(), {"", "## Notes", ""});
  for (const std::string& note : report.notes) lines.push_back(fmt::format("- {}", note));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::expected<AppleSpeechBenchmarkArtifacts, OrvaneError> write_benchmark_artifacts(
    const AppleSpeechBenchmarkRequest& request, const AppleSpeechBenchmarkReport& report) {
  auto dir = claim_run_folder(request.output_root, run_stamp());
  if (!dir) return std::unexpected(OrvaneError(std::move(dir.error())));
  AppleSpeechBenchmarkArtifacts artifacts{*dir, *dir / "request.json", *dir / "results.json", *dir / "summary.md"};
  const std::pair<const fs::path*, std::string> files[] = {
      {&artifacts.request_json, pretty_json(request)},
      {&artifacts.results_json, pretty_json(report)},
      {&artifacts.summary_md, render_benchmark_summary(report)},
  };
  for (const auto& [path, text] : files) {
    if (auto written = base::util::write_atomic(*path, text); !written)
      return std::unexpected(OrvaneError(std::move(written.error())));
    ArtifactsSeam::reach(fmt::format("{} written", path->filename().string()));
  }
  return artifacts;
}

}  // namespace orvane::research::apple_speech
