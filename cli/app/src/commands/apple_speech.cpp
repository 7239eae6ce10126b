// The `apple-speech` commands: the probe and the benchmark run, kept and printed.
#include "commands/apple_speech.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "app/output.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/research/apple_speech_artifacts.hpp"
#include "orvane/research/apple_speech_benchmark.hpp"
#include "orvane/transcribe/apple_speech_probe.hpp"

namespace orvane::cli_app {

namespace {

namespace speech = research::apple_speech;

std::string_view availability(const std::optional<bool>& available) {
  if (!available) return "n/a";
  return *available ? "true" : "false";
}

std::string average_ms(const std::optional<double>& ms) { return ms ? fmt::format("{:.2f}", *ms) : "n/a"; }

}  // namespace

std::string capability_lines(const speech::AppleSpeechCapabilityReport& report) {
  std::string text = "Apple speech capability probe\n";
  text += fmt::format("OS: {}\n", report.os_version);
  text += fmt::format("Runtime supported: {}\n", report.runtime_supported);
  text += fmt::format("SpeechTranscriber available: {}\n", availability(report.speech_transcriber.is_available));
  text += fmt::format("SpeechTranscriber asset status: {}\n", report.speech_transcriber.asset_status);
  text += fmt::format("DictationTranscriber asset status: {}\n", report.dictation_transcriber.asset_status);
  if (!report.speech_transcriber.installed_locales.empty())
    text += fmt::format("SpeechTranscriber installed locales: {}\n",
                        fmt::join(report.speech_transcriber.installed_locales, ", "));
  if (!report.dictation_transcriber.installed_locales.empty())
    text += fmt::format("DictationTranscriber installed locales: {}\n",
                        fmt::join(report.dictation_transcriber.installed_locales, ", "));
  if (!report.notes.empty()) {
    text += "Notes:\n";
    for (const std::string& note : report.notes) text += fmt::format("- {}\n", note);
  }
  return text;
}

std::string benchmark_lines(const speech::AppleSpeechBenchmarkReport& report,
                            const speech::AppleSpeechBenchmarkArtifacts& artifacts) {
  const speech::AppleSpeechBenchmarkTotals& totals = report.totals;
  std::string text = "Apple speech benchmark complete\n";
  text += fmt::format("Cases: {}\n", report.cases.size());
  text += fmt::format("Artifacts: {}\n", artifacts.run_dir.string());
  text +=
      fmt::format("SpeechTranscriber avg elapsed: {} ms\n", average_ms(totals.speech_transcriber.average_elapsed_ms));
  text += fmt::format("DictationTranscriber avg elapsed: {} ms\n",
                      average_ms(totals.dictation_transcriber.average_elapsed_ms));
  text += fmt::format("Whisper avg elapsed: {} ms\n", average_ms(totals.whisper.average_elapsed_ms));
  text += fmt::format("Parakeet avg elapsed: {} ms\n", average_ms(totals.parakeet.average_elapsed_ms));
  return text;
}

CliResult<> cmd_apple_speech_capabilities(bool json) {
  auto report = transcribe::apple_speech::probe_capabilities();
  if (!report) return std::unexpected(CliError::from_io(report.error()));
  if (json) return out_json(json_envelope(apple_speech_capabilities_label, json::write(*report)));
  return out(capability_lines(*report));
}

CliResult<> cmd_apple_speech_benchmark(const std::filesystem::path& corpus,
                                       const std::optional<std::filesystem::path>& out_root, bool json,
                                       const config::Config& config) {
  auto report = speech::run_benchmark_corpus(corpus, config);
  if (!report) return std::unexpected(CliError::from_core(report.error()));
  speech::AppleSpeechBenchmarkRequest request;
  request.command = apple_speech_benchmark_label;
  request.generated_at = base::timefmt::rfc3339_now();
  request.corpus_path = corpus.string();
  request.output_root = out_root ? *out_root : speech::default_research_root();
  request.configured_engine = config.transcription.engine;
  auto artifacts = speech::write_benchmark_artifacts(request, *report);
  if (!artifacts) return std::unexpected(CliError::from_core(artifacts.error()));
  if (json) {
    nlohmann::ordered_json data;
    data["report"] = json::write(*report);
    data["artifacts"] = json::write(*artifacts);
    return out_json(json_envelope(apple_speech_benchmark_label, std::move(data)));
  }
  return out(benchmark_lines(*report, *artifacts));
}

}  // namespace orvane::cli_app
