// The platform speech benchmark run: every case of a corpus through the platform's
// speech and dictation transcribers (cold, then warm), Whisper and Parakeet, scored
// against the case's reference and terms, totalled per back-end, overall and per kind
// of recording. The run writes nothing; the artifacts are apple_speech_artifacts.hpp's.
//
// Linux has no platform recognizer: its transcriber answers every call with a result
// that says so, and both platform back-ends read "unsupported" while Whisper is
// measured for real. Parakeet resolves to Whisper here, so it reads "unsupported" too.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/research/apple_speech_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::research::apple_speech {

using transcribe::apple_speech::AppleSpeechTranscriptionResult;

enum class SpeechMode { Speech, Dictation };

inline constexpr std::string_view platform_unavailable = "not available on this platform";

// One run of the platform transcriber on a file. Here it starts nothing and answers
// with `runtimeSupported` false and the error `platform_unavailable`.
std::expected<AppleSpeechTranscriptionResult, IoError> transcribe_with_apple_speech(
    const std::filesystem::path& audio, const std::optional<std::string>& locale, SpeechMode mode, bool ensure_assets);

using PlatformTranscriber = std::function<std::expected<AppleSpeechTranscriptionResult, IoError>(
    const std::filesystem::path&, const std::optional<std::string>&, SpeechMode, bool)>;
using CapabilityProbe = std::function<std::expected<AppleSpeechCapabilityReport, IoError>()>;

// What a run reaches beyond this library; tests stand in for the platform recognizer,
// which cannot exist here. Whisper and Parakeet are always the real entries.
struct BenchmarkServices {
  PlatformTranscriber platform;  // empty: transcribe_with_apple_speech
  CapabilityProbe probe;         // empty: the transcription engines' probe
};

// The report of one run; the configuration is only read. Failures are the core
// error's I/O case, and nothing is returned of a run that failed.
std::expected<AppleSpeechBenchmarkReport, OrvaneError> run_benchmark_corpus(const std::filesystem::path& corpus,
                                                                            const config::Config& config,
                                                                            const BenchmarkServices& services = {});

// The platform transcriber twice on the case's audio; the warm run counts unless it
// failed. An error of either call ends the back-end with it.
std::expected<AppleSpeechBackendResult, IoError> benchmark_platform_backend(
    const AppleSpeechBenchmarkCase& benchmark_case, const std::string& locale, SpeechMode mode,
    const std::optional<std::string>& reference, const PlatformTranscriber& platform = {});

// Whisper or Parakeet ("whisper", "parakeet") once on the case's audio, on a copy of
// the configuration asking for that engine and the locale's language. Never fails: a
// failure is the result's status and error.
AppleSpeechBackendResult benchmark_file_backend(const AppleSpeechBenchmarkCase& benchmark_case,
                                                const std::string& locale, std::string_view engine,
                                                const config::Config& config,
                                                const std::optional<std::string>& reference);

// The language a locale names: "pt_BR" gives "pt", " en-US " gives "en", "" none.
std::optional<std::string> locale_language(std::string_view locale);

// Raw texts in, the research scoring's normalization and distance underneath.
double word_error_rate(std::string_view reference, std::string_view hypothesis);
double punct_insensitive_word_error_rate(std::string_view reference, std::string_view hypothesis);

AppleSpeechBenchmarkTotals summarize_backend_totals(const std::vector<AppleSpeechBenchmarkCaseResult>& cases);

}  // namespace orvane::research::apple_speech
