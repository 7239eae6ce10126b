// The key tables of the decode-hint research records, in their declared order.
#include "orvane/research/decode_hint_records.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/json_forms.hpp"
#include "orvane/transcribe/decode_hints_json.hpp"

namespace orvane::json {

using transcribe::vocabulary::VocabularyEntry;

const Record<VocabularyEntry>& RecordOf<VocabularyEntry>::get() {
  static const Record<VocabularyEntry> r{"VocabularyEntry",
                                         {
                                             defaulted("id", &VocabularyEntry::id),
                                             defaulted("kind", &VocabularyEntry::kind),
                                             defaulted("canonical", &VocabularyEntry::canonical),
                                             defaulted("aliases", &VocabularyEntry::aliases),
                                             defaulted("misspellings", &VocabularyEntry::misspellings),
                                             defaulted("scope", &VocabularyEntry::scope),
                                             defaulted("priority", &VocabularyEntry::priority),
                                             defaulted("source", &VocabularyEntry::source),
                                             optional_defaulted("notes", &VocabularyEntry::notes),
                                             optional_defaulted("created_at", &VocabularyEntry::created_at),
                                             optional_defaulted("updated_at", &VocabularyEntry::updated_at),
                                         }};
  return r;
}

}  // namespace orvane::json

namespace orvane::research::autoresearch {

using json::defaulted;
using json::optional;
using json::optional_defaulted;
using json::Record;
using json::required;
using json::Write;

const Record<DecodeHintEvalCase>& DecodeHintEvalCase::json_record() {
  using C = DecodeHintEvalCase;
  static const Record<C> r{
      "DecodeHintEvalCase",
      {
          required("id", &C::id),
          required("audio_path", &C::audio_path),
          optional_defaulted("audio_start_secs", &C::audio_start_secs),
          optional_defaulted("audio_duration_secs", &C::audio_duration_secs),
          defaulted("content_type", &C::content_type),
          defaulted("reference_text", &C::reference_text),
          optional_defaulted("reference_path", &C::reference_path),
          optional_defaulted("title", &C::title),
          optional_defaulted("calendar_event_title", &C::calendar_event_title),
          optional_defaulted("pre_context", &C::pre_context),
          defaulted("extra_priority_hints", &C::extra_priority_hints),
          defaulted("extra_context_hints", &C::extra_context_hints),
          defaulted("vocabulary_entries", &C::vocabulary_entries),
          defaulted("attendees", &C::attendees),
          optional_defaulted("identity_name", &C::identity_name),
          defaulted("identity_aliases", &C::identity_aliases),
          optional_defaulted("language", &C::language),
          optional_defaulted("engine", &C::engine),
          optional_defaulted("parakeet_boost_score_override", &C::parakeet_boost_score_override),
          optional_defaulted("max_wer_regression", &C::max_wer_regression),
          defaulted("require_hinted_terms", &C::require_hinted_terms),
          defaulted("forbid_hinted_terms", &C::forbid_hinted_terms),
          defaulted("allowed_failure_substrings", &C::allowed_failure_substrings),
          defaulted("disable_identity_hints", &C::disable_identity_hints),
          defaulted("disable_attendee_hints", &C::disable_attendee_hints),
          defaulted("disable_context_hints", &C::disable_context_hints),
          defaulted("disable_extra_priority_hints", &C::disable_extra_priority_hints),
          defaulted("disable_extra_context_hints", &C::disable_extra_context_hints),
          defaulted("force_extra_context_hints_for_decode", &C::force_extra_context_hints_for_decode),
      }};
  return r;
}

json::Read<std::vector<DecodeHintEvalCase>> read_corpus(std::string_view text) {
  return json::read<std::vector<DecodeHintEvalCase>>(text);
}

const Record<DecodeHintEvalOptions>& DecodeHintEvalOptions::json_record() {
  static const Record<DecodeHintEvalOptions> r{
      "DecodeHintEvalOptions", {optional_defaulted("engineOverride", &DecodeHintEvalOptions::engine_override)}};
  return r;
}

const Record<DecodeHintEvalTranscriptMetrics>& DecodeHintEvalTranscriptMetrics::json_record() {
  using M = DecodeHintEvalTranscriptMetrics;
  static const Record<M> r{"DecodeHintEvalTranscriptMetrics",
                           {
                               required("wer", &M::wer),
                               required("focusHits", &M::focus_hits),
                               required("forbiddenHits", &M::forbidden_hits),
                               defaulted("text", &M::text, Write::unless_empty),
                           }};
  return r;
}

const Record<DecodeHintEvalHintDebug>& DecodeHintEvalHintDebug::json_record() {
  using H = DecodeHintEvalHintDebug;
  static const Record<H> r{"DecodeHintEvalHintDebug",
                           {
                               defaulted("requestedPriorityCandidates", &H::requested_priority_candidates),
                               defaulted("requestedContextualCandidates", &H::requested_contextual_candidates),
                               defaulted("effectivePriorityCandidates", &H::effective_priority_candidates),
                               defaulted("effectiveContextualCandidates", &H::effective_contextual_candidates),
                               defaulted("priorityPhrases", &H::priority_phrases),
                               defaulted("contextualPhrases", &H::contextual_phrases),
                               defaulted("whisperPromptPhrases", &H::whisper_prompt_phrases),
                               defaulted("parakeetBoostPhrases", &H::parakeet_boost_phrases),
                           }};
  return r;
}

DecodeHintEvalHintDebug hint_debug_from(const transcribe::DecodeHints& hints) {
  constexpr std::size_t prompt_cap = 12;
  DecodeHintEvalHintDebug out;
  out.requested_priority_candidates = hints.candidates;
  out.requested_contextual_candidates = hints.secondary_candidates;
  out.effective_priority_candidates = hints.phrases;
  out.effective_contextual_candidates = hints.secondary_phrases;
  for (const auto& h : hints.phrases) out.priority_phrases.push_back(h.phrase);
  for (const auto& h : hints.secondary_phrases) out.contextual_phrases.push_back(h.phrase);
  for (const auto* list : {&out.priority_phrases, &out.contextual_phrases})
    for (const auto& p : *list)
      if (out.whisper_prompt_phrases.size() < prompt_cap) out.whisper_prompt_phrases.push_back(p);
  return out;
}

const Record<DecodeHintEvalCaseResult>& DecodeHintEvalCaseResult::json_record() {
  using C = DecodeHintEvalCaseResult;
  static const Record<C> r{"DecodeHintEvalCaseResult",
                           {
                               required("id", &C::id),
                               required("engine", &C::engine),
                               defaulted("hintDebug", &C::hint_debug),
                               required("baseline", &C::baseline),
                               required("candidate", &C::candidate),
                               required("deltaWer", &C::delta_wer),
                               optional("maxWerRegression", &C::max_wer_regression),
                               required("requiredTerms", &C::required_terms),
                               required("forbiddenTerms", &C::forbidden_terms),
                               required("passed", &C::passed),
                               defaulted("status", &C::status),
                               defaulted("failureReasons", &C::failure_reasons),
                               defaulted("allowedFailureReasons", &C::allowed_failure_reasons),
                           }};
  return r;
}

const Record<DecodeHintEvalTotals>& DecodeHintEvalTotals::json_record() {
  using T = DecodeHintEvalTotals;
  static const Record<T> r{"DecodeHintEvalTotals",
                           {
                               required("casesTotal", &T::cases_total),
                               required("casesPassed", &T::cases_passed),
                               required("casesFailed", &T::cases_failed),
                               defaulted("casesAllowedFailures", &T::cases_allowed_failures),
                               required("improvedCases", &T::improved_cases),
                               required("regressedCases", &T::regressed_cases),
                               required("averageDeltaWer", &T::average_delta_wer),
                           }};
  return r;
}

const Record<DecodeHintEvalReport>& DecodeHintEvalReport::json_record() {
  using R = DecodeHintEvalReport;
  static const Record<R> r{"DecodeHintEvalReport",
                           {
                               required("generatedAt", &R::generated_at),
                               required("corpusPath", &R::corpus_path),
                               required("options", &R::options),
                               required("totals", &R::totals),
                               required("cases", &R::cases),
                               required("failureMessages", &R::failure_messages),
                           }};
  return r;
}

const Record<DecodeHintEvalRequest>& DecodeHintEvalRequest::json_record() {
  using R = DecodeHintEvalRequest;
  static const Record<R> r{"DecodeHintEvalRequest",
                           {
                               required("command", &R::command),
                               required("generatedAt", &R::generated_at),
                               required("corpusPath", &R::corpus_path),
                               required("outputRoot", &R::output_root),
                               optional_defaulted("gitCommit", &R::git_commit),
                               required("options", &R::options),
                           }};
  return r;
}

const Record<DecodeHintEvalArtifacts>& DecodeHintEvalArtifacts::json_record() {
  using A = DecodeHintEvalArtifacts;
  static const Record<A> r{"DecodeHintEvalArtifacts",
                           {
                               required("runDir", &A::run_dir),
                               required("requestJson", &A::request_json),
                               required("resultsJson", &A::results_json),
                               required("baselineJson", &A::baseline_json),
                               required("candidateJson", &A::candidate_json),
                               required("summaryMd", &A::summary_md),
                           }};
  return r;
}

const Record<DecodeHintEvalTranscriptRecord>& DecodeHintEvalTranscriptRecord::json_record() {
  using T = DecodeHintEvalTranscriptRecord;
  static const Record<T> r{"DecodeHintEvalTranscriptRecord",
                           {
                               required("id", &T::id),
                               required("engine", &T::engine),
                               required("wer", &T::wer),
                               required("focusHits", &T::focus_hits),
                               required("forbiddenHits", &T::forbidden_hits),
                               defaulted("text", &T::text, Write::unless_empty),
                           }};
  return r;
}

const Record<DecodeHintEvalTranscriptSet>& DecodeHintEvalTranscriptSet::json_record() {
  using S = DecodeHintEvalTranscriptSet;
  static const Record<S> r{"DecodeHintEvalTranscriptSet",
                           {
                               required("generatedAt", &S::generated_at),
                               required("corpusPath", &S::corpus_path),
                               required("cases", &S::cases),
                           }};
  return r;
}

DecodeHintEvalTranscriptSet transcript_set(const DecodeHintEvalReport& report, bool candidate) {
  DecodeHintEvalTranscriptSet out{report.generated_at, report.corpus_path, {}};
  for (const auto& c : report.cases) {
    const auto& m = candidate ? c.candidate : c.baseline;
    out.cases.push_back({c.id, c.engine, m.wer, m.focus_hits, m.forbidden_hits, m.text});
  }
  return out;
}

const Record<DecodeHintEvalComparisonTotals>& DecodeHintEvalComparisonTotals::json_record() {
  using T = DecodeHintEvalComparisonTotals;
  static const Record<T> r{"DecodeHintEvalComparisonTotals",
                           {
                               required("sharedCases", &T::shared_cases),
                               required("addedCases", &T::added_cases),
                               required("removedCases", &T::removed_cases),
                               required("improvedCases", &T::improved_cases),
                               required("regressedCases", &T::regressed_cases),
                               required("newlyPassingCases", &T::newly_passing_cases),
                               required("newlyFailingCases", &T::newly_failing_cases),
                               required("unchangedCases", &T::unchanged_cases),
                           }};
  return r;
}

const Record<DecodeHintEvalComparisonCase>& DecodeHintEvalComparisonCase::json_record() {
  using C = DecodeHintEvalComparisonCase;
  static const Record<C> r{"DecodeHintEvalComparisonCase",
                           {
                               required("id", &C::id),
                               required("status", &C::status),
                               optional_defaulted("leftCandidateWer", &C::left_candidate_wer),
                               optional_defaulted("rightCandidateWer", &C::right_candidate_wer),
                               optional_defaulted("candidateWerDelta", &C::candidate_wer_delta),
                               optional_defaulted("leftPassed", &C::left_passed),
                               optional_defaulted("rightPassed", &C::right_passed),
                               required("gainedFocusHits", &C::gained_focus_hits),
                               required("lostFocusHits", &C::lost_focus_hits),
                               required("newlyMissingTerms", &C::newly_missing_terms),
                               required("resolvedFailures", &C::resolved_failures),
                               defaulted("newlyAllowedFailures", &C::newly_allowed_failures),
                               defaulted("resolvedAllowedFailures", &C::resolved_allowed_failures),
                           }};
  return r;
}

const Record<DecodeHintEvalComparisonReport>& DecodeHintEvalComparisonReport::json_record() {
  using R = DecodeHintEvalComparisonReport;
  static const Record<R> r{"DecodeHintEvalComparisonReport",
                           {
                               required("generatedAt", &R::generated_at),
                               required("leftPath", &R::left_path),
                               required("rightPath", &R::right_path),
                               required("totals", &R::totals),
                               required("cases", &R::cases),
                           }};
  return r;
}

const Record<DecodeHintEvalComparisonRequest>& DecodeHintEvalComparisonRequest::json_record() {
  using R = DecodeHintEvalComparisonRequest;
  static const Record<R> r{"DecodeHintEvalComparisonRequest",
                           {
                               required("command", &R::command),
                               required("generatedAt", &R::generated_at),
                               required("leftPath", &R::left_path),
                               required("rightPath", &R::right_path),
                               required("outputRoot", &R::output_root),
                           }};
  return r;
}

const Record<DecodeHintEvalComparisonArtifacts>& DecodeHintEvalComparisonArtifacts::json_record() {
  using A = DecodeHintEvalComparisonArtifacts;
  static const Record<A> r{"DecodeHintEvalComparisonArtifacts",
                           {
                               required("runDir", &A::run_dir),
                               required("requestJson", &A::request_json),
                               required("comparisonJson", &A::comparison_json),
                               required("summaryMd", &A::summary_md),
                           }};
  return r;
}

const Record<DecodeHintRunSummary>& DecodeHintRunSummary::json_record() {
  using S = DecodeHintRunSummary;
  static const Record<S> r{"DecodeHintRunSummary",
                           {
                               required("kind", &S::kind),
                               required("runDir", &S::run_dir),
                               required("generatedAt", &S::generated_at),
                               required("status", &S::status),
                               required("sourcePath", &S::source_path),
                               required("casesTotal", &S::cases_total),
                               required("casesFailed", &S::cases_failed),
                               required("improvedCases", &S::improved_cases),
                               required("regressedCases", &S::regressed_cases),
                               required("newlyPassingCases", &S::newly_passing_cases),
                               required("newlyFailingCases", &S::newly_failing_cases),
                               required("summaryPath", &S::summary_path),
                           }};
  return r;
}

std::string utc_now_rfc3339() {
  return base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now()));
}

template <json::Described R>
std::string pretty_text(const R& record) {
  return json::dump(json::write(record), true);
}

template std::string pretty_text(const DecodeHintEvalReport&);
template std::string pretty_text(const DecodeHintEvalRequest&);
template std::string pretty_text(const DecodeHintEvalTranscriptSet&);
template std::string pretty_text(const DecodeHintEvalComparisonReport&);
template std::string pretty_text(const DecodeHintEvalComparisonRequest&);
template std::string pretty_text(const DecodeHintRunSummary&);

}  // namespace orvane::research::autoresearch
