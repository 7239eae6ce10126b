#include "warnings.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/whisper_guard/segments.hpp"

namespace orvane::pipeline {
namespace {

// Where the summarizer's own failure lines go; the user is told to look there.
constexpr std::string_view log_file = "logs/orvane.log";
// The ratios are stored as 32-bit floats: compare in float, or 0.02f would read as below 0.02.
constexpr float sparse_stem_threshold = 0.02f;

std::string_view diarization_reason(const speakers::diarize::DiarizationUnavailable& u) {
  using D = speakers::diarize::DiarizationUnavailable;
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, D::NoEngine>) return "engine_unresolved";
        if constexpr (std::is_same_v<V, D::EngineFailed>) return "engine_failed";
        if constexpr (std::is_same_v<V, D::SystemStemOnlyFailed>) return "system_stem_only_failed";
        if constexpr (std::is_same_v<V, D::LeaseHeld>) return "worker_busy";
        if constexpr (std::is_same_v<V, D::DeadlineExceeded>) return "worker_timed_out";
        if constexpr (std::is_same_v<V, D::Panicked>) return "worker_panicked";
        if constexpr (std::is_same_v<V, D::CapabilityRejected>) return "capability_rejected";
        return "";
      },
      u.value);
}

std::string_view kind_text(const note::markdown::FailureKind& kind) {
  return kind.name == note::markdown::FailureKind::Other ? std::string_view(kind.code) : note::markdown::written_form(kind.name);
}

// Why a named engine did not run on this build.
std::string fallback_reason(std::string_view requested) {
  if (base::text::equals_ignore_ascii_case(requested, "sherpa")) return "this build was compiled without the sherpa engine";
  if (base::text::equals_ignore_ascii_case(requested, "parakeet"))
    return "unavailable because the Parakeet process cannot receive secure private audio on this platform";
  if (base::text::equals_ignore_ascii_case(requested, "apple-speech")) return "not available on this platform";
  return "it is unavailable in this build";
}

}  // namespace

std::vector<ProcessingWarning> calendar_lookup_warnings(const std::vector<std::string>& said) {
  std::vector<ProcessingWarning> warnings;
  for (const std::string& text : said)
    warnings.push_back({std::string(calendar_step), "lookup_incomplete", std::nullopt, "Calendar lookup: " + text});
  return warnings;
}

std::optional<ProcessingWarning> detect_diarization_warning(
    const std::optional<speakers::diarize::DiarizationUnavailable>& unavailable) {
  if (!unavailable || unavailable->is<speakers::diarize::DiarizationUnavailable::Disabled>()) return std::nullopt;
  return ProcessingWarning{
      "diarize", std::string(diarization_reason(*unavailable)), std::nullopt,
      fmt::format("Speaker diarization produced no labels ({}); the transcript is unlabeled.", unavailable->detail())};
}

std::vector<ProcessingWarning> detect_summarization_warnings(const std::optional<std::string>& summary_text,
                                                             std::string_view engine, std::string_view agent_command,
                                                             std::uint64_t agent_timeout_secs, bool attempted) {
  if (!attempted || summary_text || engine == "none") return {};
  if (engine == "auto")
    return {{"summarize", "summarize_failed", agent_timeout_secs,
             fmt::format("Summarization with `engine = \"auto\"` produced no output (auto-detect picks the first "
                         "available agent CLI then runs under the {}s budget); see {} for which agent was selected "
                         "and the precise failure.",
                         agent_timeout_secs, log_file)}};
  if (engine == "agent")
    return {{"summarize", "summarize_failed", agent_timeout_secs,
             fmt::format("Summarization via agent `{}` produced no output (timeout budget {}s, or agent error); see "
                         "{} for the precise reason.",
                         agent_command, agent_timeout_secs, log_file)}};
  return {{"summarize", "summarize_failed", std::nullopt,
           fmt::format("Summarization via engine `{}` produced no output; see {} for the precise reason.", engine,
                       log_file)}};
}

std::optional<ProcessingWarning> detect_summary_coverage_warning(
    const std::optional<summarize::SummaryCoverage>& coverage) {
  if (!coverage || coverage->complete) return std::nullopt;
  return ProcessingWarning{"summarize", "summary_coverage_incomplete", std::nullopt,
                           fmt::format("Agent input coverage: {}. {}/{} source chunks; {} transcript bytes and {} "
                                       "user-note bytes. {}",
                                       "incomplete", coverage->completed_chunks, coverage->source_chunks,
                                       coverage->transcript_bytes, coverage->notes_bytes, coverage->detail)};
}

// "auto" runs what it resolves to, so it never counts as a fall-back: only an engine the
// user named that did not run is worth a warning.
std::optional<ProcessingWarning> detect_engine_fallback_warning(const config::Config& config) {
  const std::string requested(base::text::trim(config.transcription.engine));
  if (base::text::equals_ignore_ascii_case(requested, "auto")) return std::nullopt;
  const std::string effective = transcribe::effective_transcription_engine(config);
  if (base::text::equals_ignore_ascii_case(requested, effective)) return std::nullopt;
  const std::string_view model = base::text::trim(config.transcription.model);
  std::string suffix;
  if (base::text::equals_ignore_ascii_case(effective, "whisper") && !model.empty())
    suffix = fmt::format(" using model `{}`", model);
  return ProcessingWarning{"transcribe", "engine_fallback", std::nullopt,
                           fmt::format("Requested transcription engine `{}` did not run ({}); this transcript was "
                                       "produced by `{}`{}.",
                                       requested, fallback_reason(requested), effective, suffix)};
}

std::optional<ProcessingWarning> detect_silent_remote_stem_warning(
    bool skip, const std::optional<note::markdown::RecordingHealth>& health) {
  if (skip || !health || health->capture_warnings.empty()) return std::nullopt;
  const auto any = [&](auto pred) { return std::ranges::any_of(health->capture_warnings, pred); };
  if (any([](const note::markdown::CaptureWarning& w) { return kind_text(w.kind) == "native-call-microphone-stem-recovery"; }))
    return ProcessingWarning{"capture", "microphone_audio_not_captured", std::nullopt,
                             "Microphone audio was not captured (mic stem silent or missing); transcript reflects "
                             "only call/remote audio"};
  if (any([](const note::markdown::CaptureWarning& w) {
        const std::string_view kind = kind_text(w.kind);
        return kind == "native-call-system-stem-recovery" ||
               (kind == "native-call-stem-recovery" &&
                base::text::to_lower(w.message).find("system-audio stem") != std::string::npos);
      }))
    return ProcessingWarning{"capture", "remote_audio_not_captured", std::nullopt,
                             "Call/remote audio was not captured (system stem silent); transcript reflects only your "
                             "microphone"};
  return std::nullopt;
}

std::optional<Suppression> should_suppress_transcript(std::string_view transcript,
                                                      const std::optional<note::markdown::RecordingHealth>& health) {
  bool marker_seen = false;
  for (std::string_view line : base::text::lines(transcript)) {
    const std::string_view words = base::text::trim(whisper_guard::segments::line_text(line));
    if (words.empty()) continue;
    if (!whisper_guard::segments::is_noise_marker(words)) return std::nullopt;
    marker_seen = true;
  }
  if (!marker_seen || !health || !health->voice_stem_active_ratio || !health->system_stem_active_ratio)
    return std::nullopt;
  const float voice = *health->voice_stem_active_ratio;
  const float system = *health->system_stem_active_ratio;
  if (!(voice < sparse_stem_threshold && system < sparse_stem_threshold)) return std::nullopt;
  return Suppression{"*No audible content was captured. See capture diagnostics.*",
                     fmt::format("all-noise transcript on sparse stems (voice active {:.3f}, system active {:.3f}, "
                                 "threshold {:.2f}); whisper produced only non-speech markers - body suppressed",
                                 voice, system, sparse_stem_threshold)};
}

}  // namespace orvane::pipeline
