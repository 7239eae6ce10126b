#include "orvane/pipeline/speaker_stage.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/names.hpp"
#include "orvane/speakers/name_correction.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "pipeline_transcription.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/diarize_transcript.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

nlohmann::json finite_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

note::markdown::RecordingHealth health_of(const speakers::diarize::StemCaptureFailure& failure, note::markdown::DiarizationPath path) {
  note::markdown::DegradedCapture finding{"", failure.failure_kind, failure.voice_stem_active_ratio,
                                    failure.system_stem_active_ratio, failure.diagnostic_confidence, failure.source};
  return note::markdown::RecordingHealth::from_degraded_capture(finding, path);
}

nlohmann::json diarize_extra(const SourceDiarization& outcome, const char* pass) {
  if (const auto* result = std::get_if<speakers::diarize::DiarizationResult>(&outcome)) {
    const auto& segments = result->segments;
    return {{"speakers", result->num_speakers},
            {"segments", segments.size()},
            {"first_segment_start", finite_or_null(segments.empty() ? std::nullopt : std::optional(segments.front().start))},
            {"last_segment_end", finite_or_null(segments.empty() ? std::nullopt : std::optional(segments.back().end))},
            {"pass", pass}};
  }
  if (const auto* degraded = std::get_if<speakers::diarize::StemCaptureFailure>(&outcome))
    return {{"skipped", true},
            {"reason", "degraded_capture"},
            {"failure_kind", speakers::diarize::debug_form(degraded->failure_kind)},
            {"pass", pass}};
  const auto& unavailable = std::get<speakers::diarize::DiarizationUnavailable>(outcome);
  return {{"skipped", true},
          {"reason", std::string(unavailability_kind(unavailable))},
          {"detail", unavailable.detail()},
          {"pass", pass}};
}

// "[SPEAKER_<n> " dropped from a line header unless n is 0.
std::string drop_unnamed_labels(std::string_view transcript) {
  constexpr std::string_view prefix = "[SPEAKER_";
  std::string out;
  while (!transcript.empty()) {
    const auto cut = transcript.find('\n');
    const std::string_view line = transcript.substr(0, cut == std::string_view::npos ? transcript.size() : cut + 1);
    transcript.remove_prefix(line.size());
    std::size_t digits = 0;
    if (line.starts_with(prefix))
      while (prefix.size() + digits < line.size() && std::isdigit(static_cast<unsigned char>(line[prefix.size() + digits])))
        ++digits;
    const std::size_t after = prefix.size() + digits;
    const bool generic = digits > 0 && after < line.size() && line[after] == ' ' &&
                         line.find(']', after) != std::string_view::npos &&
                         line.substr(prefix.size(), digits) != "0";
    if (generic)
      out.append("[").append(line.substr(after + 1));
    else
      out.append(line);
  }
  return out;
}

}  // namespace

SourceDiarization DiarizeEngine::stems(const fs::path& audio, const config::Config& config, const TranscriptWindows& windows) {
  return speakers::diarize::diarize_with_sources(audio, config.diarization, speakers::diarize::DiarizationContext{windows, false}, true);
}

SourceDiarization DiarizeEngine::ml(const fs::path& audio, const config::Config& config, const TranscriptWindows& windows) {
  return speakers::diarize::diarize_with_sources(audio, config.diarization, speakers::diarize::DiarizationContext{windows, false}, false);
}

std::string_view unavailability_kind(const speakers::diarize::DiarizationUnavailable& unavailable) {
  static constexpr std::string_view kinds[] = {"disabled",    "engine_unresolved", "engine_failed",
                                               "system_stem_only_failed", "worker_busy", "worker_timed_out",
                                               "worker_panicked", "capability_rejected"};
  return kinds[unavailable.value.index()];
}

SpeakerStageOutcome speaker_stage(const std::string& transcript, const fs::path& audio, const config::Config& config,
                                  const std::string& log_label, bool use_ml, SpeakerDiarizer& diarizer) {
  SpeakerStageOutcome out;
  out.transcript = transcript;
  out.ml_pass = use_ml;
  const auto started = Clock::now();
  const auto duration = speakers::diarize::audio_duration_secs(audio);
  TranscriptWindows windows;
  for (const auto& [start, end] :
       build_transcript_windows(transcript, duration ? *duration : std::numeric_limits<double>::infinity()))
    windows.emplace_back(static_cast<float>(start), static_cast<float>(end));
  const char* pass = use_ml ? "ml" : "stems";
  SourceDiarization outcome = use_ml ? diarizer.ml(audio, config, windows) : diarizer.stems(audio, config, windows);
  out.elapsed_ms = millis_since(started);
  base::logging::log_step("diarize", log_label, out.elapsed_ms, diarize_extra(outcome, pass));

  if (auto* result = std::get_if<speakers::diarize::DiarizationResult>(&outcome)) {
    out.diarized = true;
    out.speakers = result->num_speakers;
    // The result's second source flag: the labels come from the per-source stems (the
    // stem-energy and hybrid source-aware paths), as opposed to a model over the mix.
    out.diarization_from_stems = result->capture_check;
    out.ml_bleed_degraded = result->capture_failure && !result->stem_attributed && !result->capture_check;
    if (out.ml_bleed_degraded) out.health = health_of(*result->capture_failure, note::markdown::DiarizationPath::MlBleedDegraded);
    out.transcript = speakers::diarize::apply_speakers(transcript, *result);
    log_rendered_label_collapse_diagnostic(audio, *result, out.transcript);
    out.diarization = std::move(*result);
  } else if (const auto* degraded = std::get_if<speakers::diarize::StemCaptureFailure>(&outcome)) {
    out.health = health_of(*degraded, note::markdown::DiarizationPath::None);
  } else if (use_ml) {
    out.kept_unavailability = std::get<speakers::diarize::DiarizationUnavailable>(outcome);
  }
  return out;
}

AttributionStageOutcome attribute_stage(bool quick, const SpeakerStageOutcome& stage, const fs::path& audio,
                                        const config::Config& config, const std::vector<std::string>& attendees,
                                        const std::optional<std::string>& source, AttributionCorrections corrections,
                                        const AttributionEngines& engines) {
  const auto started = Clock::now();
  AttributionRequest request;
  request.quick = quick;
  request.recording_audio = audio;
  request.evidence_audio = audio;
  request.has_stems = corrections.meeting;
  request.no_diarization = !corrections.meeting;
  request.source_label = source;
  request.roster_attendees = attendees;
  request.mapping_attendees = attendees;
  request.num_speakers = stage.speakers;
  request.diarization_from_stems = stage.diarization_from_stems;
  request.ml_bleed_degraded = stage.ml_bleed_degraded;
  request.diarization = stage.diarization ? &*stage.diarization : nullptr;
  request.transcript = stage.transcript;

  AttributionStageOutcome out;
  out.attribution = attribute_meeting_speakers(request, config, engines);
  out.rendered_labels = count_non_unknown_labels(out.attribution.rendered_labels);
  out.elapsed_ms = millis_since(started);
  out.attendees = normalize_attendees_with_speaker_map(attendees, out.attribution.attributions, note::normalize_attendee);
  out.transcript = out.attribution.transcript;

  if (corrections.names && config.transcription.name_correction != config::NameCorrectionMode::Off) {
    const auto vocabulary = load_vocabulary_for_decode_hints();
    auto corrected = correct_names_in_transcript(out.transcript, out.attendees, out.attendees, config,
                                                 vocabulary.value_or(std::vector<transcribe::vocabulary::VocabularyEntry>{}));
    out.transcript = std::move(corrected.text);
    out.corrections = std::move(corrected.corrections);
  }
  if (corrections.spellings) {
    if (auto store = transcribe::vocabulary::load(); store && !store->entries.empty()) {
      auto corrected = correct_vocabulary_spellings(out.transcript, *store);
      out.transcript = std::move(corrected.text);
      out.corrections.insert(out.corrections.end(), corrected.corrections.begin(), corrected.corrections.end());
    }
  }
  return out;
}

CorrectedText correct_names_in_transcript(std::string_view transcript, const std::vector<std::string>& attendees,
                                          const std::vector<std::string>& confirmed, const config::Config& config,
                                          const std::vector<transcribe::vocabulary::VocabularyEntry>& vocabulary) {
  transcribe::vocabulary::VocabularyStore store;
  store.entries = vocabulary;
  const std::vector<std::string> phrases = store.decode_phrases(8);
  const std::vector<std::string> pool = speakers::name_correction::build_name_pool(attendees, &config.identity, phrases);
  speakers::name_correction::CorrectionResult result =
      speakers::name_correction::correct_names_with_participants(transcript, pool, confirmed);
  return {std::move(result.transcript), std::move(result.corrections)};
}

CorrectedText correct_vocabulary_spellings(std::string_view transcript,
                                           const transcribe::vocabulary::VocabularyStore& store) {
  transcribe::vocabulary::SpellingCorrection corrected = store.correct_meeting_spellings(transcript);
  CorrectedText out{std::move(corrected.text), {}};
  for (auto& [raw, fixed] : corrected.replacements) out.corrections.push_back({std::move(raw), std::move(fixed)});
  return out;
}

std::string transcript_for_summary(std::string_view transcript, const std::vector<SpeakerAttribution>& attributions,
                                   bool source_backed) {
  const auto confirmed = summary_attributions(attributions, source_backed);
  return speakers::diarize::apply_confirmed_names(transcript, confirmed);
}

std::string summary_transcript_for(const SpeakerStageOutcome& stage, const AttributionStageOutcome& attribution) {
  std::string text =
      transcript_for_summary(attribution.transcript, attribution.attribution.attributions, stage.diarization_from_stems);
  if (stage.ml_pass) return text;
  return drop_unnamed_labels(text);
}

}  // namespace orvane::pipeline
