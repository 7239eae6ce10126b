// Sample speech benchmark records for the record, summary and artifact tests: two cases,
// one with a reference and terms, one without, and every kind of back-end outcome.
#pragma once

#include "orvane/research/apple_speech_records.hpp"

namespace orvane::research::apple_speech::fixtures {

inline AppleSpeechBackendResult unsupported_platform(std::string_view id, std::vector<std::string> missing) {
  AppleSpeechBackendResult r;
  r.backend_id = std::string(id);
  r.status = "unsupported";
  r.cold_elapsed_ms = 0;
  r.warm_elapsed_ms = 0;
  r.total_elapsed_ms = 0;
  r.required_terms_missing = std::move(missing);
  r.error = "not available on this platform";
  return r;
}

// Totals with no averages.
inline AppleSpeechBackendTotals counts(std::uint64_t total, std::uint64_t succeeded = 0,
                                       std::uint64_t with_reference = 0) {
  AppleSpeechBackendTotals t;
  t.cases_total = total;
  t.cases_succeeded = succeeded;
  t.cases_with_reference = with_reference;
  return t;
}

inline AppleSpeechBenchmarkReport sample_report() {
  AppleSpeechBenchmarkReport report;
  report.generated_at = "2026-03-04T09:15:27.118+00:00";
  report.corpus_path = "bench/corpus.json";
  report.configured_engine = "auto";
  report.capabilities.kind = "capabilities";
  report.capabilities.schema_version = 1;
  report.capabilities.os_version = "Linux 6.1.0";
  report.capabilities.read_only = true;
  report.capabilities.speech_transcriber = {"speech-transcriber", std::nullopt, "unsupported", {}, {}};
  report.capabilities.dictation_transcriber = {"dictation-transcriber", false, "unsupported", {"en-US"}, {}};
  report.capabilities.notes = {"first note", "second note"};

  AppleSpeechBenchmarkCaseResult first;
  first.id = "standup";
  first.audio_path = "/data/bench/clips/standup.wav";
  first.content_type = ContentType::Meeting;
  first.locale = "en-US";
  first.reference_available = true;
  first.speech_transcriber = unsupported_platform("apple-speech-transcriber", {"Pellum"});
  first.speech_transcriber.wer = 1.0;
  first.speech_transcriber.wer_punct_insensitive = 1.0;
  first.speech_transcriber.punctuation_wer_delta = 0.0;
  first.dictation_transcriber.backend_id = "apple-dictation-transcriber";
  first.dictation_transcriber.status = "ok";
  first.dictation_transcriber.cold_elapsed_ms = 2100;
  first.dictation_transcriber.warm_elapsed_ms = 900;
  first.dictation_transcriber.total_elapsed_ms = 900;
  first.dictation_transcriber.first_result_elapsed_ms = 120;
  first.dictation_transcriber.word_count = 2;
  first.dictation_transcriber.transcript = "pellum ships";
  first.dictation_transcriber.segment_count = 1;
  first.dictation_transcriber.has_timestamps = true;
  first.dictation_transcriber.wer = 1.0;
  first.dictation_transcriber.wer_punct_insensitive = 0.0;
  first.dictation_transcriber.punctuation_wer_delta = 1.0;
  first.dictation_transcriber.required_terms_present = {"Pellum"};
  first.whisper.backend_id = "whisper";
  first.whisper.status = "ok";
  first.whisper.total_elapsed_ms = 1234;
  first.whisper.word_count = 3;
  first.whisper.transcript = "[0:00] pellum ships um\n";
  first.whisper.segment_count = 1;
  first.whisper.has_timestamps = true;
  first.whisper.wer = 0.125;
  first.whisper.wer_punct_insensitive = 0.1;
  first.whisper.punctuation_wer_delta = 0.025;
  first.whisper.required_terms_present = {"Pellum"};
  first.whisper.forbidden_terms_found = {"um"};
  first.parakeet.backend_id = "parakeet";
  first.parakeet.status = "unsupported";
  first.parakeet.required_terms_missing = {"Pellum"};
  first.parakeet.error = "Requested parakeet, but this installation resolves to whisper. No fallback was benchmarked.";

  AppleSpeechBenchmarkCaseResult second;
  second.id = "memo-1";
  second.audio_path = "/abs/memo.wav";
  second.content_type = ContentType::Memo;
  second.locale = "pt_BR";
  second.speech_transcriber = unsupported_platform("apple-speech-transcriber", {});
  second.dictation_transcriber = unsupported_platform("apple-dictation-transcriber", {});
  second.whisper.backend_id = "whisper";
  second.whisper.status = "error";
  second.whisper.error = "model not found";
  second.parakeet = first.parakeet;
  second.parakeet.required_terms_missing = {};

  report.cases = {first, second};
  report.totals = {
      counts(2), {2, 1, 1, 900.0, 120.0, 1.0, 0.0}, {2, 1, 1, 1234.0, std::nullopt, 0.125, 0.1}, counts(2)};
  report.slices = {
      report.totals,
      {counts(1), {1, 1, 1, 900.0, 120.0, 1.0, 0.0}, {1, 1, 1, 1234.0, std::nullopt, 0.125, 0.1}, counts(1)},
      {counts(0), counts(0), counts(0), counts(0)},
      {counts(1), counts(1), counts(1), counts(1)}};
  report.notes = benchmark_notes();
  return report;
}

inline AppleSpeechBenchmarkRequest sample_request() {
  return {"pellum apple-speech benchmark", "2026-03-04T10:15:27+01:00", "bench/corpus.json",
          "/home/u/.orvane/research/apple-speech", "auto"};
}

}  // namespace orvane::research::apple_speech::fixtures
