// The speech benchmark run: the corpus read and resolved, each case through the four
// back-ends in a fixed order, the scores, and the totals per back-end and slice.
#include "orvane/research/apple_speech_benchmark.hpp"

#include <fmt/core.h>
#include <sys/utsname.h>

#include <chrono>
#include <utility>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/research/text_scoring.hpp"
#include "orvane/transcribe/apple_speech_probe.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/plain.hpp"

namespace orvane::research::apple_speech {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string os_version() {
  struct utsname name {};
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release;
}

OrvaneError io(IoErrorKind kind, std::string message) { return OrvaneError(IoError(kind, std::move(message))); }

// Relative to the corpus's folder when the corpus path has one; absolute paths stay.
fs::path resolved(const fs::path& corpus_dir, const fs::path& path) {
  if (corpus_dir.empty() || path.native().starts_with('/')) return path;
  return corpus_dir / path;
}

// The reference text unless it is blank, else the reference file's whole content, else none.
std::expected<std::optional<std::string>, IoError> reference_of(const AppleSpeechBenchmarkCase& c) {
  if (!base::text::is_blank(c.reference_text)) return c.reference_text;
  if (!c.reference_path) return std::nullopt;
  auto text = base::util::read_file(*c.reference_path);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// The error rates (with a reference) and the term checks of one transcript.
void score(AppleSpeechBackendResult& result, const AppleSpeechBenchmarkCase& c,
           const std::optional<std::string>& reference) {
  if (reference) {
    result.wer = word_error_rate(*reference, result.transcript);
    result.wer_punct_insensitive = punct_insensitive_word_error_rate(*reference, result.transcript);
    result.punctuation_wer_delta = *result.wer - *result.wer_punct_insensitive;
  }
  result.required_terms_present = term_hits(c.required_terms, result.transcript);
  // Hits come back in list order, so the missing ones are the others in order.
  std::size_t next_hit = 0;
  for (const std::string& term : c.required_terms) {
    if (next_hit < result.required_terms_present.size() && result.required_terms_present[next_hit] == term)
      ++next_hit;
    else
      result.required_terms_missing.push_back(term);
  }
  result.forbidden_terms_found = term_hits(c.forbidden_terms, result.transcript);
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return spent < 0 ? 0 : static_cast<std::uint64_t>(spent);
}

// Lines of a file transcript ("[m:ss] text\n" each); a final line feed starts none.
void describe_lines(AppleSpeechBackendResult& result) {
  std::string_view rest = result.transcript;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++result.segment_count;
    if (line.starts_with('[')) result.has_timestamps = true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

bool parakeet_unsupported(const TranscribeError& error) {
  return std::holds_alternative<TranscribeError::EngineNotAvailable>(error.value) ||
         std::holds_alternative<TranscribeError::ParakeetFailed>(error.value);
}

struct Mean {
  double sum = 0;
  std::uint64_t count = 0;
  void add(const std::optional<double>& v) {
    if (!v) return;
    sum += *v;
    ++count;
  }
  void add(const std::optional<std::uint64_t>& v) {
    if (v) add(std::optional<double>(static_cast<double>(*v)));
  }
  std::optional<double> value() const {
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count);
  }
};

AppleSpeechBackendTotals totals_of(const std::vector<AppleSpeechBenchmarkCaseResult>& cases,
                                   AppleSpeechBackendResult AppleSpeechBenchmarkCaseResult::*backend) {
  AppleSpeechBackendTotals totals;
  totals.cases_total = cases.size();
  Mean elapsed, first_result, wer, wer_punct;
  for (const AppleSpeechBenchmarkCaseResult& c : cases) {
    const AppleSpeechBackendResult& result = c.*backend;
    if (result.status != "ok") continue;
    ++totals.cases_succeeded;
    if (c.reference_available) ++totals.cases_with_reference;
    elapsed.add(result.total_elapsed_ms);
    first_result.add(result.first_result_elapsed_ms);
    wer.add(result.wer);
    wer_punct.add(result.wer_punct_insensitive);
  }
  totals.average_elapsed_ms = elapsed.value();
  totals.average_first_result_elapsed_ms = first_result.value();
  totals.average_wer = wer.value();
  totals.average_wer_punct_insensitive = wer_punct.value();
  return totals;
}

std::vector<AppleSpeechBenchmarkCaseResult> of_type(const std::vector<AppleSpeechBenchmarkCaseResult>& cases,
                                                    ContentType type) {
  std::vector<AppleSpeechBenchmarkCaseResult> kept;
  for (const auto& c : cases)
    if (c.content_type == type) kept.push_back(c);
  return kept;
}

std::expected<std::vector<AppleSpeechBenchmarkCase>, OrvaneError> read_corpus(const fs::path& corpus) {
  auto text = base::util::read_file(corpus);
  if (!text) return std::unexpected(OrvaneError(std::move(text.error())));
  auto cases = read_benchmark_corpus(*text);
  if (!cases) return std::unexpected(io(IoErrorKind::InvalidData, cases.error().text()));
  const fs::path dir = corpus.parent_path();
  for (AppleSpeechBenchmarkCase& c : *cases) {
    c.audio_path = resolved(dir, c.audio_path);
    if (c.reference_path) c.reference_path = resolved(dir, *c.reference_path);
  }
  return std::move(*cases);
}

}  // namespace

std::expected<AppleSpeechTranscriptionResult, IoError> transcribe_with_apple_speech(
    const fs::path& /*audio*/, const std::optional<std::string>& locale, SpeechMode mode, bool ensure_assets) {
  AppleSpeechTranscriptionResult result;
  result.kind = "transcription";
  result.schema_version = 1;
  result.module_id = mode == SpeechMode::Speech ? "speech-transcriber" : "dictation-transcriber";
  result.locale = locale.value_or("");
  result.ensure_assets = ensure_assets;
  result.os_version = os_version();
  result.runtime_supported = false;
  result.asset_status_before = "unsupported";
  result.asset_status_after = "unsupported";
  result.error = std::string(platform_unavailable);
  return result;
}

std::expected<AppleSpeechBackendResult, IoError> benchmark_platform_backend(
    const AppleSpeechBenchmarkCase& benchmark_case, const std::string& locale, SpeechMode mode,
    const std::optional<std::string>& reference, const PlatformTranscriber& platform) {
  const PlatformTranscriber& run = platform ? platform : PlatformTranscriber(transcribe_with_apple_speech);
  auto cold = run(benchmark_case.audio_path, locale, mode, true);
  if (!cold) return std::unexpected(std::move(cold.error()));
  auto warm = run(benchmark_case.audio_path, locale, mode, true);
  if (!warm) return std::unexpected(std::move(warm.error()));
  const AppleSpeechTranscriptionResult& chosen = warm->error ? *cold : *warm;

  AppleSpeechBackendResult result;
  result.backend_id = mode == SpeechMode::Speech ? speech_backend_id : dictation_backend_id;
  result.status = !chosen.error ? "ok" : chosen.runtime_supported ? "error" : "unsupported";
  result.cold_elapsed_ms = cold->total_elapsed_ms;
  result.warm_elapsed_ms = warm->total_elapsed_ms;
  result.total_elapsed_ms = chosen.total_elapsed_ms;
  result.first_result_elapsed_ms = chosen.first_result_elapsed_ms;
  result.transcript = chosen.transcript;
  result.word_count = chosen.word_count;
  result.error = chosen.error;
  result.segment_count = chosen.segments.size();
  for (const auto& segment : chosen.segments)
    if (segment.start_ms != 0 || segment.duration_ms != 0) result.has_timestamps = true;
  score(result, benchmark_case, reference);
  return result;
}

std::optional<std::string> locale_language(std::string_view locale) {
  std::string_view part = base::text::trim_raw(locale);
  part = base::text::trim_raw(part.substr(0, part.find_first_of("-_")));
  if (part.empty()) return std::nullopt;
  return std::string(part);
}

AppleSpeechBackendResult benchmark_file_backend(const AppleSpeechBenchmarkCase& benchmark_case,
                                                const std::string& locale, std::string_view engine,
                                                const config::Config& config,
                                                const std::optional<std::string>& reference) {
  config::Config copy = config;
  copy.transcription.engine = std::string(engine);
  copy.transcription.language = locale_language(locale);

  AppleSpeechBackendResult result;
  result.backend_id = std::string(engine);
  const Clock::time_point start = Clock::now();
  const std::string effective = transcribe::effective_transcription_engine(copy);
  // No fallback is measured under the name of the engine asked for.
  const bool not_resolved = effective != engine;
  std::expected<transcribe::BatchTranscript, TranscribeError> transcript =
      std::unexpected(TranscribeError(TranscribeError::EngineNotAvailable{std::string(engine)}));
  if (!not_resolved)
    transcript = benchmark_case.content_type == ContentType::Meeting
                     ? transcribe::transcribe_meeting(benchmark_case.audio_path, copy)
                     : transcribe::transcribe(benchmark_case.audio_path, copy);
  if (!transcript) {
    result.error = not_resolved ? fmt::format(
                                      "Requested {}, but this installation resolves to {}. No fallback was "
                                      "benchmarked.",
                                      engine, effective)
                                : transcript.error().text();
    result.status =
        engine == "parakeet" && (not_resolved || parakeet_unsupported(transcript.error())) ? "unsupported" : "error";
    result.required_terms_missing = benchmark_case.required_terms;
    return result;
  }
  result.status = "ok";
  result.total_elapsed_ms = elapsed_ms(start);
  result.transcript = std::move(transcript->text);
  result.word_count = transcript->stats.final_words;
  describe_lines(result);
  score(result, benchmark_case, reference);
  return result;
}

double word_error_rate(std::string_view reference, std::string_view hypothesis) {
  return research::word_error_rate(normalize_eval_text(reference), normalize_eval_text(hypothesis));
}

double punct_insensitive_word_error_rate(std::string_view reference, std::string_view hypothesis) {
  return research::word_error_rate(strip_punctuation(reference), strip_punctuation(hypothesis));
}

AppleSpeechBenchmarkTotals summarize_backend_totals(const std::vector<AppleSpeechBenchmarkCaseResult>& cases) {
  using C = AppleSpeechBenchmarkCaseResult;
  return {totals_of(cases, &C::speech_transcriber), totals_of(cases, &C::dictation_transcriber),
          totals_of(cases, &C::whisper), totals_of(cases, &C::parakeet)};
}

std::expected<AppleSpeechBenchmarkReport, OrvaneError> run_benchmark_corpus(const fs::path& corpus,
                                                                            const config::Config& config,
                                                                            const BenchmarkServices& services) {
  auto cases = read_corpus(corpus);
  if (!cases) return std::unexpected(std::move(cases.error()));
  if (cases->empty()) return std::unexpected(io(IoErrorKind::InvalidInput, "apple-speech benchmark corpus is empty"));
  auto capabilities = services.probe ? services.probe() : transcribe::apple_speech::probe_capabilities();
  if (!capabilities) return std::unexpected(OrvaneError(std::move(capabilities.error())));

  AppleSpeechBenchmarkReport report;
  for (const AppleSpeechBenchmarkCase& c : *cases) {
    const std::string locale = c.locale.value_or("en-US");
    auto reference = reference_of(c);
    if (!reference) return std::unexpected(OrvaneError(std::move(reference.error())));
    auto speech = benchmark_platform_backend(c, locale, SpeechMode::Speech, *reference, services.platform);
    if (!speech) return std::unexpected(OrvaneError(std::move(speech.error())));
    auto dictation = benchmark_platform_backend(c, locale, SpeechMode::Dictation, *reference, services.platform);
    if (!dictation) return std::unexpected(OrvaneError(std::move(dictation.error())));
    AppleSpeechBenchmarkCaseResult result;
    result.id = c.id;
    result.audio_path = c.audio_path;
    result.content_type = c.content_type;
    result.locale = locale;
    result.reference_available = reference->has_value();
    result.speech_transcriber = std::move(*speech);
    result.dictation_transcriber = std::move(*dictation);
    result.whisper = benchmark_file_backend(c, locale, "whisper", config, *reference);
    result.parakeet = benchmark_file_backend(c, locale, "parakeet", config, *reference);
    report.cases.push_back(std::move(result));
  }
  report.generated_at = base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now()));
  report.corpus_path = corpus.string();
  report.configured_engine = config.transcription.engine;
  report.capabilities = std::move(*capabilities);
  report.notes = benchmark_notes();
  report.totals = summarize_backend_totals(report.cases);
  report.slices = {report.totals, summarize_backend_totals(of_type(report.cases, ContentType::Meeting)),
                   summarize_backend_totals(of_type(report.cases, ContentType::Dictation)),
                   summarize_backend_totals(of_type(report.cases, ContentType::Memo))};
  return report;
}

}  // namespace orvane::research::apple_speech
