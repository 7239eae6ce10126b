// Where decode-hint research runs are kept and how: one private folder per run, named
// by the UTC time of writing ("2026-03-04T09-05-07Z", "-2", "-3" ... when that name is
// taken), each file written durably and owner-only; the Markdown summaries; reading a
// report back; comparing two reports; and the newest-first listing of both kinds.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/research/decode_hint_records.hpp"

namespace orvane::research::autoresearch {

// research/decode-hints and research/decode-hints-comparisons in the data directory.
// Nothing is created.
fs::path default_research_root();
fs::path default_comparison_root();

// A new 0700 folder under `root` (made 0700 with its missing parents) named by the UTC
// stamp of now, created exclusively: a stamp already taken gets "-2", "-3" and so on,
// so a second run in the same second never writes into the first one's folder.
std::expected<fs::path, IoError> create_run_folder(const fs::path& root);

// request.json, results.json, baseline.json, candidate.json and summary.md, in that
// order, in a new run folder under the request's output root. A failure leaves the
// files written before it in place.
std::expected<DecodeHintEvalArtifacts, OrvaneError> write_decode_hint_eval_artifacts(
    const DecodeHintEvalRequest& request, const DecodeHintEvalReport& report);

std::string render_decode_hint_eval_summary(const DecodeHintEvalReport& report);

// A report file, or the results.json of a run folder.
std::expected<DecodeHintEvalReport, OrvaneError> load_decode_hint_eval_report(const fs::path& path);

// Case by case on the candidate results; each side a run folder or a report file.
std::expected<DecodeHintEvalComparisonReport, OrvaneError> compare_decode_hint_eval_reports(const fs::path& left,
                                                                                            const fs::path& right);

std::string render_decode_hint_eval_comparison_summary(const DecodeHintEvalComparisonReport& report);

// request.json, comparison.json and summary.md in a new folder under the output root.
std::expected<DecodeHintEvalComparisonArtifacts, OrvaneError> write_decode_hint_eval_comparison_artifacts(
    const DecodeHintEvalComparisonRequest& request, const DecodeHintEvalComparisonReport& report);

// At most `limit` runs of both default roots, newest first by `generatedAt`. A run
// folder without its report is skipped; one whose report does not read fails the
// whole listing.
std::expected<std::vector<DecodeHintRunSummary>, OrvaneError> list_decode_hint_runs(std::size_t limit);

// The same over given roots (the default ones above in the call without them).
std::expected<std::vector<DecodeHintRunSummary>, OrvaneError> list_decode_hint_runs_in(const fs::path& research_root,
                                                                                       const fs::path& comparison_root,
                                                                                       std::size_t limit);

}  // namespace orvane::research::autoresearch
