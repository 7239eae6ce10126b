// The records of the decode-hint research harness: the corpus case a user writes, the
// per-case result, the report and its parts, the transcripts sets, the comparison,
// the requests and artifact paths of a run, and the listing's summary. Report and
// comparison records read back with the kit's rules (object or array shape, duplicates
// refused, unknown keys skipped); everything is written with camelCase keys, except
// the corpus, which is snake_case and never written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/transcribe/decode_hints.hpp"

namespace orvane::research::autoresearch {

namespace fs = std::filesystem;
using transcribe::AdmittedDecodeHint;
using transcribe::DecodeHintCandidate;

// ---- The corpus --------------------------------------------------------------------

struct DecodeHintEvalCase {
  std::string id;
  fs::path audio_path;
  std::optional<double> audio_start_secs;
  std::optional<double> audio_duration_secs;
  note::markdown::ContentType content_type = note::markdown::ContentType::Meeting;
  std::string reference_text;
  std::optional<fs::path> reference_path;
  std::optional<std::string> title;
  std::optional<std::string> calendar_event_title;
  std::optional<std::string> pre_context;
  std::vector<std::string> extra_priority_hints;
  std::vector<std::string> extra_context_hints;
  std::vector<transcribe::vocabulary::VocabularyEntry> vocabulary_entries;
  std::vector<std::string> attendees;
  std::optional<std::string> identity_name;
  std::vector<std::string> identity_aliases;
  std::optional<std::string> language;
  std::optional<std::string> engine;
  std::optional<float> parakeet_boost_score_override;
  std::optional<double> max_wer_regression;
  std::vector<std::string> require_hinted_terms;
  std::vector<std::string> forbid_hinted_terms;
  std::vector<std::string> allowed_failure_substrings;
  bool disable_identity_hints = false;
  bool disable_attendee_hints = false;
  bool disable_context_hints = false;
  bool disable_extra_priority_hints = false;
  bool disable_extra_context_hints = false;
  bool force_extra_context_hints_for_decode = false;

  static const json::Record<DecodeHintEvalCase>& json_record();
};

// The whole corpus text: one array of cases, then nothing but white space.
json::Read<std::vector<DecodeHintEvalCase>> read_corpus(std::string_view text);

// ---- One run -----------------------------------------------------------------------

struct DecodeHintEvalOptions {
  std::optional<std::string> engine_override;
  bool operator==(const DecodeHintEvalOptions&) const = default;
  static const json::Record<DecodeHintEvalOptions>& json_record();
};

struct DecodeHintEvalTranscriptMetrics {
  double wer = 0;
  std::vector<std::string> focus_hits;
  std::vector<std::string> forbidden_hits;
  std::string text;  // normalized; left out of the JSON when empty
  bool operator==(const DecodeHintEvalTranscriptMetrics&) const = default;
  static const json::Record<DecodeHintEvalTranscriptMetrics>& json_record();
};

struct DecodeHintEvalHintDebug {
  std::vector<DecodeHintCandidate> requested_priority_candidates;
  std::vector<DecodeHintCandidate> requested_contextual_candidates;
  std::vector<AdmittedDecodeHint> effective_priority_candidates;
  std::vector<AdmittedDecodeHint> effective_contextual_candidates;
  std::vector<std::string> priority_phrases;
  std::vector<std::string> contextual_phrases;
  std::vector<std::string> whisper_prompt_phrases;  // at most 12
  std::vector<std::string> parakeet_boost_phrases;  // no engine here takes boost phrases
  bool operator==(const DecodeHintEvalHintDebug&) const = default;
  static const json::Record<DecodeHintEvalHintDebug>& json_record();
};

// What the candidate hints held once built.
DecodeHintEvalHintDebug hint_debug_from(const transcribe::DecodeHints& hints);

inline constexpr std::string_view default_case_status = "pass";

struct DecodeHintEvalCaseResult {
  std::string id;
  std::string engine;
  DecodeHintEvalHintDebug hint_debug;
  DecodeHintEvalTranscriptMetrics baseline;
  DecodeHintEvalTranscriptMetrics candidate;
  double delta_wer = 0;
  std::optional<double> max_wer_regression;
  std::vector<std::string> required_terms;
  std::vector<std::string> forbidden_terms;
  bool passed = false;
  std::string status{default_case_status};  // "pass", "fail" or "allowed-failure"
  std::vector<std::string> failure_reasons;
  std::vector<std::string> allowed_failure_reasons;
  bool operator==(const DecodeHintEvalCaseResult&) const = default;
  static const json::Record<DecodeHintEvalCaseResult>& json_record();
};

struct DecodeHintEvalTotals {
  std::uint64_t cases_total = 0;
  std::uint64_t cases_passed = 0;
  std::uint64_t cases_failed = 0;
  std::uint64_t cases_allowed_failures = 0;
  std::uint64_t improved_cases = 0;
  std::uint64_t regressed_cases = 0;
  double average_delta_wer = 0;
  bool operator==(const DecodeHintEvalTotals&) const = default;
  static const json::Record<DecodeHintEvalTotals>& json_record();
};

struct DecodeHintEvalReport {
  std::string generated_at;  // UTC, RFC 3339, "+00:00"
  fs::path corpus_path;      // as the caller gave it
  DecodeHintEvalOptions options;
  DecodeHintEvalTotals totals;
  std::vector<DecodeHintEvalCaseResult> cases;
  std::vector<std::string> failure_messages;
  bool operator==(const DecodeHintEvalReport&) const = default;
  static const json::Record<DecodeHintEvalReport>& json_record();
};

struct DecodeHintEvalRequest {
  std::string command;
  std::string generated_at;
  fs::path corpus_path;
  fs::path output_root;
  std::optional<std::string> git_commit;
  DecodeHintEvalOptions options;
  static const json::Record<DecodeHintEvalRequest>& json_record();
};

struct DecodeHintEvalArtifacts {
  fs::path run_dir;
  fs::path request_json;
  fs::path results_json;
  fs::path baseline_json;
  fs::path candidate_json;
  fs::path summary_md;
  static const json::Record<DecodeHintEvalArtifacts>& json_record();
};

struct DecodeHintEvalTranscriptRecord {
  std::string id;
  std::string engine;
  double wer = 0;
  std::vector<std::string> focus_hits;
  std::vector<std::string> forbidden_hits;
  std::string text;  // left out when empty
  static const json::Record<DecodeHintEvalTranscriptRecord>& json_record();
};

struct DecodeHintEvalTranscriptSet {
  std::string generated_at;
  fs::path corpus_path;
  std::vector<DecodeHintEvalTranscriptRecord> cases;
  static const json::Record<DecodeHintEvalTranscriptSet>& json_record();
};

// baseline.json (`candidate` false) or candidate.json of a report.
DecodeHintEvalTranscriptSet transcript_set(const DecodeHintEvalReport& report, bool candidate);

// ---- Comparisons -------------------------------------------------------------------

struct DecodeHintEvalComparisonTotals {
  std::uint64_t shared_cases = 0;
  std::uint64_t added_cases = 0;
  std::uint64_t removed_cases = 0;
  std::uint64_t improved_cases = 0;
  std::uint64_t regressed_cases = 0;
  std::uint64_t newly_passing_cases = 0;
  std::uint64_t newly_failing_cases = 0;
  std::uint64_t unchanged_cases = 0;
  bool operator==(const DecodeHintEvalComparisonTotals&) const = default;
  static const json::Record<DecodeHintEvalComparisonTotals>& json_record();
};

struct DecodeHintEvalComparisonCase {
  std::string id;
  std::string status;  // "shared", "added" or "removed"
  std::optional<double> left_candidate_wer;
  std::optional<double> right_candidate_wer;
  std::optional<double> candidate_wer_delta;
  std::optional<bool> left_passed;
  std::optional<bool> right_passed;
  std::vector<std::string> gained_focus_hits;
  std::vector<std::string> lost_focus_hits;
  std::vector<std::string> newly_missing_terms;
  std::vector<std::string> resolved_failures;
  std::vector<std::string> newly_allowed_failures;
  std::vector<std::string> resolved_allowed_failures;
  bool operator==(const DecodeHintEvalComparisonCase&) const = default;
  static const json::Record<DecodeHintEvalComparisonCase>& json_record();
};

struct DecodeHintEvalComparisonReport {
  std::string generated_at;
  fs::path left_path;
  fs::path right_path;
  DecodeHintEvalComparisonTotals totals;
  std::vector<DecodeHintEvalComparisonCase> cases;  // ascending byte order of id
  bool operator==(const DecodeHintEvalComparisonReport&) const = default;
  static const json::Record<DecodeHintEvalComparisonReport>& json_record();
};

struct DecodeHintEvalComparisonRequest {
  std::string command;
  std::string generated_at;
  fs::path left_path;
  fs::path right_path;
  fs::path output_root;
  static const json::Record<DecodeHintEvalComparisonRequest>& json_record();
};

struct DecodeHintEvalComparisonArtifacts {
  fs::path run_dir;
  fs::path request_json;
  fs::path comparison_json;
  fs::path summary_md;
  static const json::Record<DecodeHintEvalComparisonArtifacts>& json_record();
};

// ---- The listing -------------------------------------------------------------------

struct DecodeHintRunSummary {
  std::string kind;  // "decode-hints" or "decode-hints-comparison"
  fs::path run_dir;
  std::string generated_at;
  std::string status;
  fs::path source_path;
  std::uint64_t cases_total = 0;
  std::uint64_t cases_failed = 0;
  std::uint64_t improved_cases = 0;
  std::uint64_t regressed_cases = 0;
  std::uint64_t newly_passing_cases = 0;
  std::uint64_t newly_failing_cases = 0;
  fs::path summary_path;
  static const json::Record<DecodeHintRunSummary>& json_record();
};

// The current time in UTC, RFC 3339 with "+00:00", as reports and comparisons record it.
std::string utc_now_rfc3339();

// The pretty text of a record as research files hold it: two-space indentation, no
// final line break.
template <json::Described R>
std::string pretty_text(const R& record);

}  // namespace orvane::research::autoresearch

namespace orvane::json {
template <>
struct RecordOf<transcribe::vocabulary::VocabularyEntry> {
  static const Record<transcribe::vocabulary::VocabularyEntry>& get();
};
}  // namespace orvane::json
