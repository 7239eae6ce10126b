#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::transcribe::apple_speech {

// Every key is required except the few optional ones; none has a default, so the
// array form must carry all of them.

const json::Record<AppleSpeechTranscriptSegment>& AppleSpeechTranscriptSegment::json_record() {
  using S = AppleSpeechTranscriptSegment;
  static const json::Record<S> r{"AppleSpeechTranscriptSegment",
                                 {
                                     json::required("startMs", &S::start_ms),
                                     json::required("durationMs", &S::duration_ms),
                                     json::required("text", &S::text),
                                 }};
  return r;
}

const json::Record<AppleSpeechTranscriptionResult>& AppleSpeechTranscriptionResult::json_record() {
  using T = AppleSpeechTranscriptionResult;
  static const json::Record<T> r{"AppleSpeechTranscriptionResult",
                                 {
                                     json::required("kind", &T::kind),
                                     json::required("schemaVersion", &T::schema_version),
                                     json::required("moduleId", &T::module_id),
                                     json::required("locale", &T::locale),
                                     json::required("ensureAssets", &T::ensure_assets),
                                     json::required("osVersion", &T::os_version),
                                     json::required("runtimeSupported", &T::runtime_supported),
                                     json::required("assetStatusBefore", &T::asset_status_before),
                                     json::required("assetStatusAfter", &T::asset_status_after),
                                     json::required("totalElapsedMs", &T::total_elapsed_ms),
                                     json::optional("firstResultElapsedMs", &T::first_result_elapsed_ms),
                                     json::required("transcript", &T::transcript),
                                     json::required("wordCount", &T::word_count),
                                     json::required("segments", &T::segments),
                                     json::required("notes", &T::notes),
                                     json::optional("error", &T::error),
                                 }};
  return r;
}

const json::Record<AppleSpeechModuleCapability>& AppleSpeechModuleCapability::json_record() {
  using M = AppleSpeechModuleCapability;
  static const json::Record<M> r{"AppleSpeechModuleCapability",
                                 {
                                     json::required("moduleId", &M::module_id),
                                     json::optional("isAvailable", &M::is_available),
                                     json::required("assetStatus", &M::asset_status),
                                     json::required("supportedLocales", &M::supported_locales),
                                     json::required("installedLocales", &M::installed_locales),
                                 }};
  return r;
}

const json::Record<AppleSpeechCapabilityReport>& AppleSpeechCapabilityReport::json_record() {
  using C = AppleSpeechCapabilityReport;
  static const json::Record<C> r{"AppleSpeechCapabilityReport",
                                 {
                                     json::required("kind", &C::kind),
                                     json::required("schemaVersion", &C::schema_version),
                                     json::required("osVersion", &C::os_version),
                                     json::required("runtimeSupported", &C::runtime_supported),
                                     json::required("readOnly", &C::read_only),
                                     json::required("speechTranscriber", &C::speech_transcriber),
                                     json::required("dictationTranscriber", &C::dictation_transcriber),
                                     json::required("notes", &C::notes),
                                 }};
  return r;
}

json::Read<AppleSpeechTranscriptionResult> read_transcription_result(std::string_view bytes) {
  return json::read<AppleSpeechTranscriptionResult>(bytes);
}

json::Read<AppleSpeechCapabilityReport> read_capability_report(std::string_view bytes) {
  return json::read<AppleSpeechCapabilityReport>(bytes);
}

}  // namespace orvane::transcribe::apple_speech
