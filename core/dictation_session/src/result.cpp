#include "orvane/dictation_session/result.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/stem_probe.hpp"
#include "orvane/dictation_session/hints.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/asr_text_guard.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::dictation_session {

namespace cleanup = dictation::dictation_cleanup;
using base::text::trim_white_space;

DictationFinalBackend dictation_final_backend(const config::Config& config) {
  const std::string& backend = config.dictation.backend;
  if (backend == "whisper") return DictationFinalBackend::Whisper;
  if (backend == "parakeet")
    // The Parakeet engine is not available on this platform: its status is never ready.
    spdlog::warn("parakeet dictation requested but Parakeet is not ready; using whisper fallback (issues={})",
                 "Parakeet is not available on Linux");
  else if (backend == "apple-speech")
    spdlog::warn(
        "apple-speech dictation preference retained; using sealed Whisper fallback (reason={})",
        "the signed Apple Speech secure private audio byte-transport service is unavailable or untrusted");
  else
    spdlog::warn("unknown dictation backend; using whisper fallback (backend={})", backend);
  return DictationFinalBackend::Whisper;
}

std::optional<FinalTranscript> finalize_dictation_transcription(const config::Config& config,
                                                                std::span<const float> samples,
                                                                const transcribe::WhisperContext& context,
                                                                std::string_view prompt,
                                                                transcribe::streaming_whisper::PassState* kept) {
  namespace sw = transcribe::streaming_whisper;
  if (!context || samples.size() < min_final_samples) return std::nullopt;
  sw::StreamingWhisper decoder(config.transcription.language, std::vector<float>(samples.begin(), samples.end()));
  decoder.initial_prompt = std::string(prompt);
  return sw::run_pass(decoder, context, true, kept);
}

std::optional<std::string> collapse_transcript_lines(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, end - from);
    if (const auto stamp = line.find("] "); stamp != std::string_view::npos) line.remove_prefix(stamp + 2);
    line = trim_white_space(line);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    from = end + 1;
  }
  const std::string_view whole = trim_white_space(out);
  if (whole.empty()) return std::nullopt;
  return std::string(whole);
}

cleanup::CleanupOptions cleanup_options(const config::Config& config, DictationTargetKind kind) {
  const auto& d = config.dictation;
  cleanup::CleanupOptions options;
  options.engine = cleanup::CleanupEngine::parse(d.cleanup_engine);
  if (options.engine.kind == cleanup::CleanupEngine::Rules && d.cleanup_apply_vocabulary) {
    if (auto store = transcribe::vocabulary::load()) {
      using transcribe::vocabulary::VocabularyKind;
      for (const auto& entry : store->entries) {
        if (entry.kind != VocabularyKind::Term && entry.kind != VocabularyKind::Acronym) continue;
        const std::string_view canonical = trim_white_space(entry.canonical);
        if (canonical.empty()) continue;
        for (const auto& form : entry.surface_forms()) {
          const std::string_view written = trim_white_space(form);
          if (!written.empty()) options.replacements.emplace_back(std::string(written), std::string(canonical));
        }
      }
    }
  }
  for (const auto& [spoken, written] : d.experience.dictionary) options.replacements.emplace_back(spoken, written);
  // Longest spoken phrase first, so "new york city" wins over "new york".
  std::ranges::stable_sort(options.replacements, std::greater{},
                           [](const auto& pair) { return base::text::count_chars(pair.first); });
  options.language = config.transcription.language;
  options.remove_fillers = d.cleanup_remove_fillers;
  options.spoken_punctuation = d.cleanup_spoken_punctuation;
  options.spanish_repairs = d.cleanup_spanish_repairs;
  options.target_kind = kind;
  return options;
}

std::optional<DictationResult> prepare_result(std::string_view raw_text, DictationFinalBackend backend,
                                              const config::Config& config, DictationTargetKind kind,
                                              double duration_secs) {
  namespace guard = transcribe::asr_text_guard;
  const auto& language = config.transcription.language;
  auto guarded = guard::guard_text(raw_text, language ? std::optional<std::string_view>(*language) : std::nullopt);
  guard::log_report("dictation", guarded.report);
  const std::string_view trimmed = trim_white_space(guarded.text);
  if (trimmed.empty()) return std::nullopt;
  std::string stripped = cleanup::strip_sound_annotations(trimmed);
  if (trim_white_space(stripped).empty()) return std::nullopt;
  std::string cleaned = cleanup::clean(stripped, cleanup_options(config, kind), !config.dictation.accumulate);

  DictationResult result;
  result.raw_text = std::string(trimmed);
  result.text = cleaned.empty() ? std::move(stripped) : std::move(cleaned);
  std::size_t words = 0;
  bool in_word = false;
  for (const char c : result.text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  spdlog::info("dictation utterance finalized (words={}, duration={:.1f}s)", words, duration_secs);
  if (backend == DictationFinalBackend::Parakeet) {
    result.engine = "parakeet";
    result.model = "parakeet";
  } else {
    result.engine = "whisper:" + config.dictation.model;
    result.model = config.dictation.model;
  }
  result.destination = config.dictation.destination;
  result.duration_secs = duration_secs;
  result.target_kind = kind;
  return result;
}

std::expected<void, OrvaneError> settle_recovery_capture(std::optional<dictation::DictationRecoveryCapture>& capture,
                                                         RecoveryPathSlot* slot, bool keep) {
  if (!capture) return {};
  auto taken = std::move(*capture);
  capture.reset();
  if (keep) {
    auto finished = std::move(taken).finish();
    if (!finished) return std::unexpected(OrvaneError(std::move(finished.error())));
    return {};
  }
  if (auto discarded = std::move(taken).discard(); !discarded)
    return std::unexpected(OrvaneError(std::move(discarded.error())));
  if (slot != nullptr) {
    const std::scoped_lock lock(slot->mutex);
    slot->path.reset();
  }
  return {};
}

std::expected<DictationResult, OrvaneError> reprocess_recovery_audio_with_mode(const std::filesystem::path& path,
                                                                               const config::Config& config,
                                                                               DictationTargetKind kind) {
  namespace stem = capture::stem_probe;
  auto valid = dictation::dictation_memory::validate_recovery_audio_path(path);
  if (!valid) return std::unexpected(OrvaneError(std::move(valid.error())));
  auto probe = stem::probe_stem_file(*valid);
  if (!probe) return std::unexpected(OrvaneError(IoError(IoErrorKind::InvalidData, probe.error().text())));
  switch (probe->state) {
    case stem::StemStateKind::Missing:
    case stem::StemStateKind::Invalid:
      return std::unexpected(OrvaneError(
          IoError(IoErrorKind::InvalidData, fmt::format("Recovery audio is {}.", stem::stem_state_label(*probe)))));
    case stem::StemStateKind::Empty:
    case stem::StemStateKind::DigitallySilent:
    case stem::StemStateKind::BelowSpeechFloor:
      return std::unexpected(
          OrvaneError(TranscribeError(TranscribeError::NothingToTranscribe{NothingToTranscribeReason::NoSpeech})));
    case stem::StemStateKind::Usable:
      break;
  }
  const DictationFinalBackend backend = dictation_final_backend(config);
  config::Config working = config;
  working.transcription.engine = "whisper";
  working.transcription.model = config.dictation.model;

  transcribe::DecodeHints hints;
  if (config.dictation.cleanup_engine != "none") {
    auto store = transcribe::vocabulary::load();
    const auto now = base::timefmt::to_local(base::timefmt::Clock::now());
    const std::string today = fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
    const auto terms = reprocess_hint_terms(base::data_dir() / "calendar-cache.json", config.output_dir, today);
    hints = reprocess_decode_hints(config, store ? &*store : nullptr, terms);
  }
  // Private audio tokens have their own authorised entry point; a recovery file never is one.
  const std::filesystem::path private_root = "/orvane-private-audio";
  if (std::mismatch(private_root.begin(), private_root.end(), valid->begin(), valid->end()).first ==
      private_root.end())
    return std::unexpected(OrvaneError(TranscribeError(
        TranscribeError::UnsupportedFormat{"private audio tokens require the typed authorized entry point"})));
  auto transcript = transcribe::transcribe_with_engine(*valid, working, hints);
  if (!transcript) return std::unexpected(OrvaneError(std::move(transcript.error())));
  const TranscribeError no_text = TranscribeError::EmptyTranscript{static_cast<std::size_t>(config.transcription.min_words)};
  auto collapsed = collapse_transcript_lines(transcript->text);
  if (!collapsed) return std::unexpected(OrvaneError(no_text));
  auto duration = dictation::dictation_memory::recovery_audio_duration_secs(*valid);
  if (!duration) return std::unexpected(OrvaneError(std::move(duration.error())));
  auto result = prepare_result(*collapsed, backend, config, kind, *duration);
  if (!result) return std::unexpected(OrvaneError(no_text));
  return std::move(*result);
}

}  // namespace orvane::dictation_session
