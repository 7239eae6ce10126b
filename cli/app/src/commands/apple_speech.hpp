// `pellum apple-speech`: what the platform speech recognizer offers on this machine,
// and the benchmark of a local corpus through it, Whisper and Parakeet, kept as a run
// folder. On Linux the recognizer does not exist: the probe says so and its two
// back-ends read "unsupported" while Whisper is measured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "orvane/research/apple_speech_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

inline constexpr std::string_view apple_speech_capabilities_label = "pellum apple-speech capabilities";
inline constexpr std::string_view apple_speech_benchmark_label = "pellum apple-speech benchmark";

CliResult<> cmd_apple_speech_capabilities(bool json);
CliResult<> cmd_apple_speech_benchmark(const std::filesystem::path& corpus,
                                       const std::optional<std::filesystem::path>& out, bool json,
                                       const config::Config& config);

// The lines printed without --json.
std::string capability_lines(const research::apple_speech::AppleSpeechCapabilityReport& report);
std::string benchmark_lines(const research::apple_speech::AppleSpeechBenchmarkReport& report,
                            const research::apple_speech::AppleSpeechBenchmarkArtifacts& artifacts);

}  // namespace orvane::cli_app
