// The recognizer's run. Its collector is a thread of its own that reads results while
// the analysis runs; the run waits for it before it reads the timing state.
#include "transcription_run.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "orvane/base/text/utf8.hpp"

namespace orvane::speech_worker {

namespace sp = platform::speech;

namespace {

using Fail = std::unexpected<std::string>;

std::string_view case_name(BridgeErrorCase error) {
  switch (error) {
    case BridgeErrorCase::invalidInput:
      return "invalidInput";
    case BridgeErrorCase::unsupportedRuntime:
      return "unsupportedRuntime";
    case BridgeErrorCase::speechFailure:
      return "speechFailure";
  }
  return "speechFailure";
}

Fail speech_failure(std::string_view message) { return Fail(describe(BridgeErrorCase::speechFailure, message)); }

std::string status_name(sp::AssetStatus status) {
  switch (status) {
    case sp::AssetStatus::unsupported:
      return "unsupported";
    case sp::AssetStatus::supported:
      return "supported";
    case sp::AssetStatus::downloading:
      return "downloading";
    case sp::AssetStatus::installed:
      return "installed";
    case sp::AssetStatus::unknown:
      break;
  }
  return "unknown";
}

// One code point from the front of `text` (invalid bytes count as one non-space).
char32_t decode(std::string_view text, std::size_t& at) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > text.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) cp = cp << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += n;
  return cp;
}

// Unicode's White_Space property, line breaks included.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct ResultState {
  std::mutex lock;
  std::optional<std::uint64_t> first_ms;
  std::uint64_t finished_ms = 0;
};

using Segments = std::vector<transcribe::apple_speech::AppleSpeechTranscriptSegment>;

std::expected<Segments, std::string> collect(sp::SpeechPlatform& platform, std::uint64_t start, ResultState& state) {
  Segments segments;
  for (;;) {
    auto next = platform.next_result();
    if (!next) return Fail(next.error().description);
    const std::uint64_t elapsed = (platform.monotonic_ns() - start) / 1'000'000;
    if (!*next) {
      std::lock_guard guard(state.lock);
      state.finished_ms = elapsed;
      return segments;
    }
    {
      std::lock_guard guard(state.lock);
      if (!state.first_ms) state.first_ms = elapsed;
    }
    const std::string_view text = trim_space((*next)->text);
    if (text.empty()) continue;
    segments.push_back({media_ms((*next)->start), media_ms((*next)->duration), std::string(text)});
  }
}

// Runs `collect` on a thread of its own; where no thread can be made (the worker's
// process ceiling counts threads), on the calling thread after the analysis.
class Collector {
 public:
  Collector(sp::SpeechPlatform& platform, std::uint64_t start, ResultState& state)
      : platform_(platform), start_(start), state_(state) {
    try {
      thread_ = std::thread([this] { result_ = collect(platform_, start_, state_); });
    } catch (const std::system_error&) {
    }
  }
  ~Collector() {
    if (thread_.joinable()) thread_.join();
  }
  std::expected<Segments, std::string> wait() {
    if (thread_.joinable())
      thread_.join();
    else if (!result_)
      result_ = collect(platform_, start_, state_);
    return std::move(*result_);
  }

 private:
  sp::SpeechPlatform& platform_;
  std::uint64_t start_;
  ResultState& state_;
  std::optional<std::expected<Segments, std::string>> result_;
  std::thread thread_;
};

// The analyzer's input: the source buffer, or the audio converted to the format the
// module wants.
std::expected<void, std::string> make_input(sp::SpeechPlatform& platform, std::size_t frames) {
  const sp::AudioFormat source = platform.source_format();
  const auto target = platform.best_audio_format(source);
  if (!target) return speech_failure("No compatible audio format is available for the selected modules.");
  const std::int64_t rounded = std::llround(target->sample_rate);
  const std::int64_t timescale = rounded < 2 ? 1 : rounded;
  if (*target == source) {
    platform.make_input(false, timescale);
    return {};
  }
  if (!platform.make_converter(*target)) return speech_failure("Failed to create Apple Speech audio converter.");
  const double capacity = std::ceil(target->sample_rate / source.sample_rate * static_cast<double>(frames)) + 1;
  if (!(capacity >= 0 && capacity <= static_cast<double>(UINT32_MAX)) ||
      !platform.allocate_converted(static_cast<std::uint32_t>(capacity)))
    return speech_failure("Failed to allocate converted audio buffer.");
  if (auto converted = platform.convert(); !converted) {
    if (converted.error()) return Fail(converted.error()->description);
    return speech_failure("Apple Speech audio conversion failed.");
  }
  platform.make_input(true, timescale);
  return {};
}

sp::ModuleOptions module_options(bool dictation, std::string_view locale) {
  sp::ModuleOptions options;
  options.kind = dictation ? sp::ModuleKind::dictation_transcriber : sp::ModuleKind::speech_transcriber;
  options.locale = std::string(locale);
  options.short_form_hint = dictation;
  options.reporting = dictation ? sp::Reporting::frequent_finalization : sp::Reporting::fast_results;
  options.audio_time_range = true;
  return options;
}

}  // namespace

std::string describe(BridgeErrorCase error, std::string_view message) {
  return fmt::format("{}(\"{}\")", case_name(error), message);
}

bool probe_speech_types(sp::SpeechPlatform& platform) {
  for (const char* name : speech_type_symbols)
    if (!platform.has_symbol(name)) return false;
  return true;
}

std::string_view module_id(std::string_view mode) {
  return mode == "dictation" ? "dictation-transcriber" : "speech-transcriber";
}

std::uint64_t media_ms(const sp::MediaTime& time) {
  if (!time.numeric) return 0;
  const double ms = time.seconds * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::round(ms));
}

std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const bool space = is_space(decode(text, at));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string_view trim_space(std::string_view text) { return base::text::trim_white_space(text); }

std::expected<AppleSpeechTranscriptionResult, std::string> run_transcription(sp::SpeechPlatform& platform,
                                                                             std::span<const float> samples,
                                                                             std::string_view mode,
                                                                             std::string_view locale,
                                                                             bool ensure_assets) {
  if (!platform.os_at_least_26())
    return Fail(
        describe(BridgeErrorCase::unsupportedRuntime, "SpeechAnalyzer APIs require macOS 26.0 or newer at runtime."));
  if (!probe_speech_types(platform)) return Fail(describe(BridgeErrorCase::unsupportedRuntime, types_unavailable));
  if (!platform.load_source(samples)) return speech_failure("Failed to allocate private PCM buffer.");
  if (mode != "speech" && mode != "dictation")
    return Fail(describe(BridgeErrorCase::invalidInput, "Unknown Apple Speech mode."));
  const bool dictation = mode == "dictation";

  platform.make_module(module_options(dictation, locale));
  AppleSpeechTranscriptionResult result;
  result.asset_status_before = status_name(platform.asset_status());
  if (ensure_assets && platform.asset_status() != sp::AssetStatus::installed) {
    auto request = platform.asset_installation_request();
    if (!request) return Fail(request.error().description);
    if (!*request) return speech_failure("No Apple Speech asset installation request was available.");
    if (auto installed = platform.download_and_install(); !installed) return Fail(installed.error().description);
  }
  result.asset_status_after = status_name(platform.asset_status());
  if (!dictation && !platform.speech_transcriber_available())
    return speech_failure("SpeechTranscriber unavailable on this device.");
  if (dictation && result.asset_status_after == "unsupported")
    return speech_failure("DictationTranscriber unsupported for this locale or device.");

  platform.make_analyzer();
  if (auto input = make_input(platform, samples.size()); !input) return Fail(input.error());

  const std::uint64_t start = platform.monotonic_ns();
  ResultState state;
  Collector collector(platform, start, state);
  auto last = platform.analyze();
  if (!last) return Fail(last.error().description);
  if (*last) {
    if (auto finished = platform.finalize_and_finish(**last); !finished) return Fail(finished.error().description);
  } else {
    platform.cancel_and_finish_now();
  }
  auto segments = collector.wait();
  if (!segments) return Fail(segments.error());

  result.kind = "transcription";
  result.schema_version = 1;
  result.module_id = std::string(module_id(mode));
  result.locale = std::string(locale);
  result.ensure_assets = ensure_assets;
  result.os_version = platform.os_version();
  result.runtime_supported = true;
  {
    std::lock_guard guard(state.lock);
    result.total_elapsed_ms = state.finished_ms;
    result.first_result_elapsed_ms = state.first_ms;
  }
  for (const auto& segment : *segments) {
    if (!result.transcript.empty()) result.transcript += ' ';
    result.transcript += segment.text;
  }
  result.word_count = count_words(result.transcript);
  result.segments = std::move(*segments);
  if (trim_space(result.transcript).empty()) {
    result.notes = {"Analyzer completed without emitting transcription results."};
    result.error = "No transcription results emitted";
  }
  return result;
}

}  // namespace orvane::speech_worker
