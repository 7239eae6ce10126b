#include "pipeline_transcription.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/live/coverage.hpp"
#include "stem_mix.hpp"
#include "orvane/speakers/diarize_stems.hpp"
#include "orvane/transcribe/health.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace fs = std::filesystem;
using capture::stem_probe::StemStateKind;

namespace {

constexpr auto stem_validation_budget = std::chrono::seconds(900);

TranscribeError native_call_error(std::string detail) {
  return TranscribeError::NativeCaptureStemMixUnavailable{std::move(detail)};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "<stem>.voice.wav" and "<stem>.system.wav" beside the capture; none when its parent
// or file stem is missing or not valid text.
std::optional<std::pair<fs::path, fs::path>> native_stem_paths(const fs::path& capture) {
  const fs::path parent = capture.parent_path();
  const std::string stem = capture.stem().string();
  if (parent.empty() || stem.empty() || !base::text::valid_utf8(stem)) return std::nullopt;
  return std::pair{parent / (stem + ".voice.wav"), parent / (stem + ".system.wav")};
}

std::string label_of(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

bool quiet_voice(StemStateKind s) {
  return s == StemStateKind::Empty || s == StemStateKind::DigitallySilent || s == StemStateKind::BelowSpeechFloor;
}

std::expected<std::optional<std::pair<capture::stem_probe::StemProbe, capture::stem_probe::StemProbe>>, TranscribeError> probe_pair(
    const std::optional<std::pair<fs::path, fs::path>>& stems) {
  if (!stems) return std::nullopt;
  const std::pair<const char*, const fs::path*> order[] = {{"microphone", &stems->first}, {"system", &stems->second}};
  capture::stem_probe::StemProbe probes[2];
  for (int i = 0; i < 2; ++i) {
    auto probe = capture::stem_probe::probe_stem_file(*order[i].second);
    if (!probe)
      return std::unexpected(native_call_error(fmt::format("Pellum could not safely probe or repair {} stem {}: {}",
                                                           order[i].first, label_of(*order[i].second), probe.error().text())));
    if (probe->header_repaired)
      log()->warn(
          "repaired recoverable native-call WAV header before transcription source={} stem={} format_repaired={} "
          "usable={} stem_state={}",
          order[i].first, label_of(*order[i].second), probe->format_repaired,
          probe->state == StemStateKind::Usable, capture::stem_probe::stem_state_label(*probe));
    probes[i] = std::move(*probe);
  }
  return std::pair{std::move(probes[0]), std::move(probes[1])};
}

note::markdown::RecordingHealth surviving_health(note::markdown::CaptureSource kept, const std::optional<speakers::diarize::InvalidStem>& invalid) {
  auto health = transcribe::health::recording_health_for_native_call_stem_recovery(kept);
  if (invalid) transcribe::health::append_native_call_invalid_stem_warning(health.capture_warnings, invalid->stem, invalid->reason);
  return health;
}

// Neither stem was usable by discovery: the voice stem's own signal decides.
std::expected<PipelineAudio, TranscribeError> resolve_quiet_call(
    const fs::path& capture, const std::optional<std::pair<capture::stem_probe::StemProbe, capture::stem_probe::StemProbe>>& probes) {
  const auto stems = native_stem_paths(capture);
  if (!stems) return NotNativeCall{};
  const auto& [voice, system] = *stems;
  const auto signal = speakers::diarize::classify_stem_signal(voice);
  if (std::holds_alternative<speakers::diarize::StemSignal::Active>(signal.value))
    return SurvivingStem{voice, surviving_health(note::markdown::CaptureSource::Voice, std::nullopt)};
  if (const auto* invalid = std::get_if<speakers::diarize::StemSignal::Invalid>(&signal.value))
    return std::unexpected(native_call_error(
        fmt::format("native call voice stem validation failed for {}: {}", label_of(capture), invalid->error.text())));
  if (probes) {
    if (auto verdict = quiet_capture_verdict(probes->first, probes->second)) {
      log()->info("native call capture holds no speech; resolving as an empty recording audio={} verdict={}",
                  label_of(capture), reason_name(*verdict));
      return std::unexpected(TranscribeError::NothingToTranscribe{*verdict});
    }
  }
  std::error_code ec;
  if (!fs::exists(voice, ec) && !fs::exists(system, ec)) return NotNativeCall{};
  return std::unexpected(native_call_error(
      fmt::format("native call capture at {} has no usable PCM stem: voice={}, system={}. Both stems are missing, "
                  "empty, invalid, or digitally silent.",
                  label_of(capture), label_of(voice), label_of(system))));
}

}  // namespace

std::optional<NothingToTranscribeReason> quiet_capture_verdict(const capture::stem_probe::StemProbe& voice,
                                                               const capture::stem_probe::StemProbe& system) {
  const StemStateKind v = voice.state;
  const StemStateKind s = system.state;
  const bool quiet = (quiet_voice(v) && (s == StemStateKind::Missing || quiet_voice(s))) ||
                     (v == StemStateKind::Missing && quiet_voice(s));
  if (!quiet) return std::nullopt;
  if (std::max(voice.duration_secs, system.duration_secs) < 15.0) return NothingToTranscribeReason::NoSpeech;
  if (v == StemStateKind::BelowSpeechFloor)
    return s == StemStateKind::BelowSpeechFloor ? NothingToTranscribeReason::NoSpeech
                                                : NothingToTranscribeReason::CallAudioSilent;
  return NothingToTranscribeReason::MicrophoneSilent;
}

double native_call_secs(const fs::path& capture) {
  const auto probes = probe_pair(native_stem_paths(capture));
  if (!probes || !*probes) return 0;
  return std::max((*probes)->first.duration_secs, (*probes)->second.duration_secs);
}

std::string capture_extension(const fs::path& recording, std::optional<std::string_view> declared) {
  if (declared) return ascii_lower(*declared);
  const std::string name = recording.filename().string();
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return "";
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

std::expected<PipelineAudio, TranscribeError> resolve_native_call_input(const fs::path& recording,
                                                                       std::optional<std::string_view> declared_extension,
                                                                       bool defer_mix) {
  if (capture_extension(recording, declared_extension) != "mov" || declared_extension) return NotNativeCall{};
  std::error_code ec;
  fs::path capture = fs::canonical(recording, ec);
  if (ec) capture = recording;

  auto probes = probe_pair(native_stem_paths(capture));
  if (!probes) return std::unexpected(probes.error());

  const auto discovery =
      speakers::diarize::discover_usable_stems(capture, speakers::diarize::DiarizationDeadline::after(stem_validation_budget));
  const std::string audio = label_of(capture);
  if (const auto* failed = std::get_if<speakers::diarize::StemDiscovery::Failed>(&discovery.value))
    return std::unexpected(
        native_call_error(fmt::format("native call stem validation failed for {}: {}", audio, failed->error.text())));
  if (const auto* both = std::get_if<speakers::diarize::StemDiscovery::Both>(&discovery.value)) {
    if (defer_mix) return PendingStemMix{both->voice, both->system, capture};
    auto mixed = mix_stems_with_ffmpeg(both->voice, both->system, capture);
    if (!mixed) {
      if (auto* transcribe_error = std::get_if<TranscribeError>(&mixed.error().value)) return std::unexpected(*transcribe_error);
      return std::unexpected(TranscribeError::TranscriptionFailed{mixed.error().text()});
    }
    return PipelineAudio(std::move(*mixed));
  }
  if (const auto* system_only = std::get_if<speakers::diarize::StemDiscovery::SystemOnly>(&discovery.value)) {
    log()->warn("microphone stem is missing or silent; transcribing surviving system stem audio={} system={}", audio,
                label_of(system_only->system));
    return SurvivingStem{system_only->system,
                         surviving_health(note::markdown::CaptureSource::System, system_only->invalid_partner)};
  }
  if (const auto* voice_only = std::get_if<speakers::diarize::StemDiscovery::VoiceOnly>(&discovery.value)) {
    log()->warn("system stem is missing or silent; transcribing surviving microphone stem audio={} voice={} system={}",
                audio, label_of(voice_only->voice), label_of(voice_only->system));
    return SurvivingStem{voice_only->voice,
                         surviving_health(note::markdown::CaptureSource::Voice, voice_only->invalid_partner)};
  }
  return resolve_quiet_call(capture, *probes);
}

std::expected<transcribe::BatchTranscript, TranscribeError> transcribe_authorized_audio(
    const storage::AuthorizedAudio& audio, note::markdown::ContentType content, const config::Config& config, transcribe::DecodeHints hints,
    const PipelineServices& services) {
  if (auto valid = storage::revalidate_authorized_audio(audio); !valid)
    return std::unexpected(
        TranscribeError::UnsupportedFormat{fmt::format("authorized audio failed revalidation: {}", valid.error().text())});
  if (audio.extension != "wav")
    return std::unexpected(
        TranscribeError::UnsupportedFormat{"authorized private processing currently supports bounded WAV input only"});
  if (!services.transcriber.transcribe_capability)
    return std::unexpected(TranscribeError::TranscriptionFailed{"not available"});
  return services.transcriber.transcribe_capability(audio.path, content, config, hints);
}

std::expected<transcribe::BatchTranscript, TranscribeError> transcribe_reusing_live_text(
    PipelineAudio& audio, const fs::path& recording, const storage::AuthorizedAudio* authorized, note::markdown::ContentType content,
    const config::Config& config, transcribe::DecodeHints hints, const std::string& file_label,
    const PipelineServices& services) {
  if (!authorized) {
    const auto started = std::chrono::steady_clock::now();
    if (services.transcriber.plan_live_reuse) {
      if (auto reuse = services.transcriber.plan_live_reuse(recording, content, config, hints)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        base::logging::log_step("live_transcript_reused", file_label,
                          static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count())),
                          nlohmann::json{{"live_utterances", reuse->live_utterances},
                                         {"batch_spans", reuse->batch_spans},
                                         {"batch_audio_ms", reuse->batch_audio_ms}});
        reuse->transcript.stats.live_reused = true;
        reuse->transcript.stats.final_words = transcribe::count_words(reuse->transcript.text);
        return std::move(reuse->transcript);
      }
    }
  } else {
    live::live_transcript::discard_coverage_for(recording);
  }
  if (auto* pending = std::get_if<PendingStemMix>(&audio)) {
    auto mixed = mix_stems_with_ffmpeg(pending->voice, pending->system, pending->capture);
    if (!mixed) {
      if (auto* transcribe_error = std::get_if<TranscribeError>(&mixed.error().value)) return std::unexpected(*transcribe_error);
      return std::unexpected(TranscribeError::TranscriptionFailed{mixed.error().text()});
    }
    audio.emplace<storage::AuthorizedAudio>(std::move(*mixed));
  }
  if (std::holds_alternative<storage::AuthorizedAudio>(audio)) hints.format_hint = "wav";
  if (authorized) return transcribe_authorized_audio(*authorized, content, config, std::move(hints), services);
  if (const auto* own = std::get_if<storage::AuthorizedAudio>(&audio))
    return transcribe_authorized_audio(*own, content, config, std::move(hints), services);
  const fs::path& path = std::holds_alternative<SurvivingStem>(audio) ? std::get<SurvivingStem>(audio).stem : recording;
  if (!services.transcriber.transcribe_path) return std::unexpected(TranscribeError::TranscriptionFailed{"not available"});
  return services.transcriber.transcribe_path(path, content, config, hints);
}

std::optional<std::vector<transcribe::vocabulary::VocabularyEntry>> load_vocabulary_for_decode_hints() {
  auto store = transcribe::vocabulary::load();
  if (!store) {
    log()->debug("could not load vocabulary for decode hints error={}", store.error().text());
    return std::nullopt;
  }
  if (store->entries.empty()) return std::nullopt;
  return std::move(store->entries);
}

std::string resolved_apple_speech_backend(std::string_view backend) {
  return ascii_lower(backend) == "apple-speech" ? std::string("whisper") : std::string(backend);
}

}  // namespace orvane::pipeline
