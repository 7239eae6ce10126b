// The records of the platform speech benchmark: the corpus case it reads, the result of
// each back-end on each case, the totals and slices, the whole report, the request that
// started a run and the files it wrote. One JSON form serves results.json, request.json
// and the command's output: camelCase keys in declaration order, every key written,
// null for an absent value or a float that is not finite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"

namespace orvane::research::apple_speech {

using note::markdown::ContentType;
using transcribe::apple_speech::AppleSpeechCapabilityReport;

// One case of the corpus, as the user wrote it.
struct AppleSpeechBenchmarkCase {
  std::string id;
  std::filesystem::path audio_path;
  ContentType content_type = ContentType::Meeting;
  std::optional<std::string> locale;
  std::string reference_text;
  std::optional<std::filesystem::path> reference_path;
  std::vector<std::string> required_terms;
  std::vector<std::string> forbidden_terms;

  static const json::Record<AppleSpeechBenchmarkCase>& json_record();
  bool operator==(const AppleSpeechBenchmarkCase&) const = default;
};

inline constexpr std::string_view speech_backend_id = "apple-speech-transcriber";
inline constexpr std::string_view dictation_backend_id = "apple-dictation-transcriber";

// One back-end on one case. Timings in whole milliseconds; error rates are fractions
// and present only when the case has a reference.
struct AppleSpeechBackendResult {
  std::string backend_id;
  std::string status;  // "ok", "error" or "unsupported"
  std::optional<std::uint64_t> cold_elapsed_ms;
  std::optional<std::uint64_t> warm_elapsed_ms;
  std::optional<std::uint64_t> total_elapsed_ms;
  std::optional<std::uint64_t> first_result_elapsed_ms;
  std::uint64_t word_count = 0;
  std::string transcript;
  std::uint64_t segment_count = 0;
  bool has_timestamps = false;
  std::optional<double> wer;
  std::optional<double> wer_punct_insensitive;
  std::optional<double> punctuation_wer_delta;
  std::vector<std::string> required_terms_present;
  std::vector<std::string> required_terms_missing;
  std::vector<std::string> forbidden_terms_found;
  std::optional<std::string> error;

  static const json::Record<AppleSpeechBackendResult>& json_record();
  bool operator==(const AppleSpeechBackendResult&) const = default;
};

struct AppleSpeechBenchmarkCaseResult {
  std::string id;
  std::filesystem::path audio_path;  // resolved against the corpus folder
  ContentType content_type = ContentType::Meeting;
  std::string locale;
  bool reference_available = false;
  AppleSpeechBackendResult speech_transcriber;
  AppleSpeechBackendResult dictation_transcriber;
  AppleSpeechBackendResult whisper;
  AppleSpeechBackendResult parakeet;

  static const json::Record<AppleSpeechBenchmarkCaseResult>& json_record();
  bool operator==(const AppleSpeechBenchmarkCaseResult&) const = default;
};

// One back-end over a set of cases; the averages are over the succeeded cases that
// carry the value, none when there is no such case.
struct AppleSpeechBackendTotals {
  std::uint64_t cases_total = 0;
  std::uint64_t cases_succeeded = 0;
  std::uint64_t cases_with_reference = 0;
  std::optional<double> average_elapsed_ms;
  std::optional<double> average_first_result_elapsed_ms;
  std::optional<double> average_wer;
  std::optional<double> average_wer_punct_insensitive;

  static const json::Record<AppleSpeechBackendTotals>& json_record();
  bool operator==(const AppleSpeechBackendTotals&) const = default;
};

struct AppleSpeechBenchmarkTotals {
  AppleSpeechBackendTotals speech_transcriber;
  AppleSpeechBackendTotals dictation_transcriber;
  AppleSpeechBackendTotals whisper;
  AppleSpeechBackendTotals parakeet;

  static const json::Record<AppleSpeechBenchmarkTotals>& json_record();
  bool operator==(const AppleSpeechBenchmarkTotals&) const = default;
};

// Cases of type "note" count only in `overall`.
struct AppleSpeechBenchmarkSlices {
  AppleSpeechBenchmarkTotals overall;
  AppleSpeechBenchmarkTotals meeting;
  AppleSpeechBenchmarkTotals dictation;
  AppleSpeechBenchmarkTotals memo;

  static const json::Record<AppleSpeechBenchmarkSlices>& json_record();
  bool operator==(const AppleSpeechBenchmarkSlices&) const = default;
};

struct AppleSpeechBenchmarkReport {
  std::string generated_at;  // UTC, RFC 3339, "+00:00"
  std::string corpus_path;   // as the caller gave it
  std::string configured_engine;
  AppleSpeechCapabilityReport capabilities;
  std::vector<AppleSpeechBenchmarkCaseResult> cases;
  AppleSpeechBenchmarkTotals totals;
  AppleSpeechBenchmarkSlices slices;
  std::vector<std::string> notes;

  static const json::Record<AppleSpeechBenchmarkReport>& json_record();
  bool operator==(const AppleSpeechBenchmarkReport&) const = default;
};

// What a run's caller says about it; written as request.json.
struct AppleSpeechBenchmarkRequest {
  std::string command;
  std::string generated_at;
  std::string corpus_path;
  std::filesystem::path output_root;
  std::string configured_engine;

  static const json::Record<AppleSpeechBenchmarkRequest>& json_record();
  bool operator==(const AppleSpeechBenchmarkRequest&) const = default;
};

// The folder and files one run wrote.
struct AppleSpeechBenchmarkArtifacts {
  std::filesystem::path run_dir;
  std::filesystem::path request_json;
  std::filesystem::path results_json;
  std::filesystem::path summary_md;

  static const json::Record<AppleSpeechBenchmarkArtifacts>& json_record();
  bool operator==(const AppleSpeechBenchmarkArtifacts&) const = default;
};

// The methods the report states, in order.
const std::vector<std::string>& benchmark_notes();

// A corpus file's whole text: one JSON array of cases, then only white space.
json::Read<std::vector<AppleSpeechBenchmarkCase>> read_benchmark_corpus(std::string_view text);

// The pretty form of every file a run writes: two-space indentation, no final line feed.
std::string pretty_json(const AppleSpeechBenchmarkReport& report);
std::string pretty_json(const AppleSpeechBenchmarkRequest& request);

}  // namespace orvane::research::apple_speech
