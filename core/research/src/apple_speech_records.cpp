// The key tables of the speech benchmark records. Result records read back with every
// key required (optional values as null), so a results.json that lost a key is refused
// rather than read with made-up zeros; the corpus case has the user's defaults.
#include "orvane/research/apple_speech_records.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/json_forms.hpp"

namespace orvane::research::apple_speech {

const json::Record<AppleSpeechBenchmarkCase>& AppleSpeechBenchmarkCase::json_record() {
  using C = AppleSpeechBenchmarkCase;
  static const json::Record<C> r{"AppleSpeechBenchmarkCase",
                                 {
                                     json::required("id", &C::id),
                                     json::required("audioPath", &C::audio_path),
                                     json::defaulted("contentType", &C::content_type),
                                     json::optional_defaulted("locale", &C::locale),
                                     json::defaulted("referenceText", &C::reference_text),
                                     json::optional_defaulted("referencePath", &C::reference_path),
                                     json::defaulted("requiredTerms", &C::required_terms),
                                     json::defaulted("forbiddenTerms", &C::forbidden_terms),
                                 }};
  return r;
}

const json::Record<AppleSpeechBackendResult>& AppleSpeechBackendResult::json_record() {
  using B = AppleSpeechBackendResult;
  static const json::Record<B> r{"AppleSpeechBackendResult",
                                 {
                                     json::required("backendId", &B::backend_id),
                                     json::required("status", &B::status),
                                     json::optional("coldElapsedMs", &B::cold_elapsed_ms),
                                     json::optional("warmElapsedMs", &B::warm_elapsed_ms),
                                     json::optional("totalElapsedMs", &B::total_elapsed_ms),
                                     json::optional("firstResultElapsedMs", &B::first_result_elapsed_ms),
                                     json::required("wordCount", &B::word_count),
                                     json::required("transcript", &B::transcript),
                                     json::required("segmentCount", &B::segment_count),
                                     json::required("hasTimestamps", &B::has_timestamps),
                                     json::optional("wer", &B::wer),
                                     json::optional("werPunctInsensitive", &B::wer_punct_insensitive),
                                     json::optional("punctuationWerDelta", &B::punctuation_wer_delta),
                                     json::required("requiredTermsPresent", &B::required_terms_present),
                                     json::required("requiredTermsMissing", &B::required_terms_missing),
                                     json::required("forbiddenTermsFound", &B::forbidden_terms_found),
                                     json::optional("error", &B::error),
                                 }};
  return r;
}

const json::Record<AppleSpeechBenchmarkCaseResult>& AppleSpeechBenchmarkCaseResult::json_record() {
  using C = AppleSpeechBenchmarkCaseResult;
  static const json::Record<C> r{"AppleSpeechBenchmarkCaseResult",
                                 {
                                     json::required("id", &C::id),
                                     json::required("audioPath", &C::audio_path),
                                     json::required("contentType", &C::content_type),
                                     json::required("locale", &C::locale),
                                     json::required("referenceAvailable", &C::reference_available),
                                     json::required("speechTranscriber", &C::speech_transcriber),
                                     json::required("dictationTranscriber", &C::dictation_transcriber),
                                     json::required("whisper", &C::whisper),
                                     json::required("parakeet", &C::parakeet),
                                 }};
  return r;
}

const json::Record<AppleSpeechBackendTotals>& AppleSpeechBackendTotals::json_record() {
  using T = AppleSpeechBackendTotals;
  static const json::Record<T> r{"AppleSpeechBackendTotals",
                                 {
                                     json::required("casesTotal", &T::cases_total),
                                     json::required("casesSucceeded", &T::cases_succeeded),
                                     json::required("casesWithReference", &T::cases_with_reference),
                                     json::optional("averageElapsedMs", &T::average_elapsed_ms),
                                     json::optional("averageFirstResultElapsedMs", &T::average_first_result_elapsed_ms),
                                     json::optional("averageWer", &T::average_wer),
                                     json::optional("averageWerPunctInsensitive", &T::average_wer_punct_insensitive),
                                 }};
  return r;
}

const json::Record<AppleSpeechBenchmarkTotals>& AppleSpeechBenchmarkTotals::json_record() {
  using T = AppleSpeechBenchmarkTotals;
  static const json::Record<T> r{"AppleSpeechBenchmarkTotals",
                                 {
                                     json::required("speechTranscriber", &T::speech_transcriber),
                                     json::required("dictationTranscriber", &T::dictation_transcriber),
                                     json::required("whisper", &T::whisper),
                                     json::required("parakeet", &T::parakeet),
                                 }};
  return r;
}

const json::Record<AppleSpeechBenchmarkSlices>& AppleSpeechBenchmarkSlices::json_record() {
  using S = AppleSpeechBenchmarkSlices;
  static const json::Record<S> r{"AppleSpeechBenchmarkSlices",
                                 {
                                     json::required("overall", &S::overall),
                                     json::required("meeting", &S::meeting),
                                     json::required("dictation", &S::dictation),
                                     json::required("memo", &S::memo),
                                 }};
  return r;
}

const json::Record<AppleSpeechBenchmarkReport>& AppleSpeechBenchmarkReport::json_record() {
  using R = AppleSpeechBenchmarkReport;
  static const json::Record<R> r{"AppleSpeechBenchmarkReport",
                                 {
                                     json::required("generatedAt", &R::generated_at),
                                     json::required("corpusPath", &R::corpus_path),
                                     json::required("configuredEngine", &R::configured_engine),
                                     json::required("capabilities", &R::capabilities),
                                     json::required("cases", &R::cases),
                                     json::required("totals", &R::totals),
                                     json::required("slices", &R::slices),
                                     json::required("notes", &R::notes),
                                 }};
  return r;
}

const json::Record<AppleSpeechBenchmarkRequest>& AppleSpeechBenchmarkRequest::json_record() {
  using Q = AppleSpeechBenchmarkRequest;
  static const json::Record<Q> r{"AppleSpeechBenchmarkRequest",
                                 {
                                     json::required("command", &Q::command),
                                     json::required("generatedAt", &Q::generated_at),
                                     json::required("corpusPath", &Q::corpus_path),
                                     json::required("outputRoot", &Q::output_root),
                                     json::required("configuredEngine", &Q::configured_engine),
                                 }};
  return r;
}

const json::Record<AppleSpeechBenchmarkArtifacts>& AppleSpeechBenchmarkArtifacts::json_record() {
  using A = AppleSpeechBenchmarkArtifacts;
  static const json::Record<A> r{"AppleSpeechBenchmarkArtifacts",
                                 {
                                     json::required("runDir", &A::run_dir),
                                     json::required("requestJson", &A::request_json),
                                     json::required("resultsJson", &A::results_json),
                                     json::required("summaryMd", &A::summary_md),
                                 }};
  return r;
}

const std::vector<std::string>& benchmark_notes() {
  static const std::vector<std::string> notes = {
      "Whisper is always benchmarked explicitly as the cross-platform baseline.",
      "Parakeet is benchmarked explicitly when compiled/configured; failures are recorded instead of skipped.",
      "Apple timings are measured by invoking the helper twice per mode and recording the second run as warm.",
      "Current Pellum dictation is a streaming UI path; this benchmark uses file-based backends as a comparable "
      "proxy, not a live hotkey benchmark.",
      // This build's own: why two of the four back-ends never succeed here.
      "The platform speech recognizer is not available on this platform: both platform back-ends report "
      "unsupported for every case while Whisper is measured.",
  };
  return notes;
}

json::Read<std::vector<AppleSpeechBenchmarkCase>> read_benchmark_corpus(std::string_view text) {
  return json::read<std::vector<AppleSpeechBenchmarkCase>>(text);
}

std::string pretty_json(const AppleSpeechBenchmarkReport& report) { return json::dump(json::write(report), true); }

std::string pretty_json(const AppleSpeechBenchmarkRequest& request) { return json::dump(json::write(request), true); }

}  // namespace orvane::research::apple_speech
