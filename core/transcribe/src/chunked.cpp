#include "orvane/transcribe/chunked.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/decode.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe {

namespace diag = whisper_guard::diag;

namespace {

constexpr std::string_view chunked_target = "orvane_core::transcribe";
constexpr std::size_t frame = 1600;
constexpr float speech_factor = 4.0f;
constexpr float floor_start = 0.001f;
constexpr float floor_min = 0.0001f;
constexpr float floor_max = 0.02f;
constexpr int hangover_frames = 5;
constexpr int pause_ms = 800;
constexpr std::size_t min_chunk = 16'000;
constexpr std::size_t max_chunk = 720'000;

class Detector {
 public:
  std::vector<Chunk> run(std::span<const float> samples) {
    for (std::size_t start = 0; start < samples.size(); start += frame) {
      const std::size_t end = std::min(samples.size(), start + frame);
      step(rms(samples.subspan(start, end - start)), start, end);
    }
    if (open_) {
      const std::size_t end = last_speech_end_ > chunk_start_ ? last_speech_end_ : samples.size();
      if (end > chunk_start_) chunks_.emplace_back(chunk_start_, end);
    }
    return std::move(chunks_);
  }

 private:
  static float rms(std::span<const float> f) {
    double sum = 0;
    for (float s : f) sum += static_cast<double>(s) * s;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(f.size())));
  }

  void step(float energy, std::size_t start, std::size_t end) {
    if (energy > speech_factor * floor_) {
      hangover_ = hangover_frames;
      speech(start, end);
    } else if (hangover_ > 0) {
      --hangover_;
      if (previous_speech_) {
        speech(start, end);
      } else {
        silence_ms_ = 0;
        if (open_) pause_check(end);
      }
    } else {
      silence_ms_ += 100;
      const float rate = energy > floor_ ? 0.02f : 0.06f;
      floor_ = std::clamp(floor_ + (energy - floor_) * rate, floor_min, floor_max);
      if (open_) pause_check(end);
    }
  }

  void speech(std::size_t start, std::size_t end) {
    if (!open_) {
      open_ = true;
      chunk_start_ = start;
    }
    previous_speech_ = true;
    silence_ms_ = 0;
    if (end - chunk_start_ < max_chunk)
      last_speech_end_ = end;
    else
      cut(end);
  }

  void pause_check(std::size_t frame_end) {
    const std::size_t spoken = last_speech_end_ > chunk_start_ ? last_speech_end_ - chunk_start_ : 0;
    if (spoken >= max_chunk) return cut(frame_end);
    previous_speech_ = false;
    if (spoken >= min_chunk && silence_ms_ >= pause_ms) cut(last_speech_end_);
  }

  void cut(std::size_t end) {
    chunks_.emplace_back(chunk_start_, end);
    open_ = false;
    silence_ms_ = 0;
    hangover_ = 0;
    previous_speech_ = false;
    last_speech_end_ = 0;
    floor_ = floor_start;
  }

  float floor_ = floor_start;
  int hangover_ = 0;
  int silence_ms_ = 0;
  bool open_ = false;
  std::size_t chunk_start_ = 0;
  std::size_t last_speech_end_ = 0;
  bool previous_speech_ = false;
  std::vector<Chunk> chunks_;
};

void add_counts(FilterStats& sum, const FilterStats& part) {
  sum.samples_after_strip += part.samples_after_strip;
  sum.raw_segments += part.raw_segments;
  sum.skipped_no_speech += part.skipped_no_speech;
  sum.after_no_speech += part.after_no_speech;
  sum.rescued += part.rescued;
}

bool skippable(const TranscribeError& e) {
  return std::holds_alternative<TranscribeError::EmptyAudio>(e.value) ||
         std::holds_alternative<TranscribeError::EmptyTranscript>(e.value);
}

void log_skip(std::size_t index, const Chunk& chunk) {
  diag::emit(diag::Level::Debug, chunked_target, "skipping empty VAD chunk",
             {{"chunk_index", std::to_string(index)}, {"start_sample", std::to_string(chunk.first)},
              {"end_sample", std::to_string(chunk.second)}});
}

// One chunk written as a sealed 16 kHz WAV and transcribed by the configured engine.
std::expected<BatchTranscript, TranscribeError> transcribe_chunk_file(std::span<const float> samples,
                                                                      const config::Config& config, DecodeHints hints) {
  auto chunk = storage::register_private_audio("orvane-meeting-chunk-", ".wav");
  if (!chunk) return std::unexpected(TranscribeError(chunk.error()));
  auto writer = chunk->writer_lease();
  if (!writer) return std::unexpected(TranscribeError(writer.error()));
  if (auto written = write_wav_16k(std::move(*writer), samples); !written) return std::unexpected(written.error());
  if (auto sealed = chunk->seal(); !sealed) return std::unexpected(TranscribeError(sealed.error()));
  hints.format_hint = "wav";
  return transcribe_with_engine(chunk->path(), config, hints);
}

// A chunk's passes report in the chunk's own time: moved to the recording's, against
// the whole recording.
DecodeHints hints_for_chunk(const DecodeHints& hints, double offset_secs, double total_secs) {
  if (!hints.progress) return hints;
  DecodeHints moved = hints;
  moved.progress = [&hints, offset_secs, total_secs](double done, double) {
    hints.progress(offset_secs + done, total_secs);
  };
  return moved;
}

}  // namespace

std::vector<Chunk> detect_chunks(std::span<const float> samples) { return Detector().run(samples); }

std::vector<std::string> retime_transcript(std::string_view text, double offset_secs) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto moved = shift_line_timestamp(line, offset_secs)) out.push_back(std::move(*moved));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::expected<BatchTranscript, TranscribeError> transcribe_meeting_chunked(const std::filesystem::path& audio,
                                                                           const config::Config& config,
                                                                           const DecodeHints& hints) {
  auto samples = decode_audio_16k_mono(audio, hints.format_hint, config.transcription.compressed_decode_fallback);
  if (!samples) return std::unexpected(samples.error());
  const auto chunks = detect_chunks(*samples);
  if (chunks.size() < 2) return transcribe_with_engine(audio, config, hints);
  const std::string engine = effective_transcription_engine(config);
  if (engine != "whisper" && !storage::private_audio_processing_available()) {
    diag::emit(diag::Level::Info, chunked_target,
               "secure private-audio chunk rotation is unavailable; transcribing the original recording",
               {{"engine", diag::quoted(config.transcription.engine)}});
    return transcribe_with_engine(audio, config, hints);
  }
  const double audio_secs = static_cast<double>(samples->size()) / 16000.0;
  diag::emit(diag::Level::Info, chunked_target, "meeting transcription using VAD-driven chunk rotation",
             {{"chunks", std::to_string(chunks.size())}, {"audio_secs", fmt::format("{:.1f}", audio_secs)}});

  std::optional<WhisperContext> ctx;
  if (engine == "whisper") {
    auto loaded = load_whisper_model(config);
    if (!loaded) return std::unexpected(loaded.error());
    ctx = std::move(*loaded);
  }
  std::vector<std::string> lines;
  FilterStats stats;
  stats.audio_secs = audio_secs;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto [start, end] = chunks[i];
    if (end <= start) continue;
    const std::span<const float> part(samples->data() + start, end - start);
    const DecodeHints chunk_hints = hints_for_chunk(hints, static_cast<double>(start) / 16000.0, audio_secs);
    auto result = ctx ? run_whisper_with_silence_handling(*ctx, part, config, chunk_hints)
                      : transcribe_chunk_file(part, config, chunk_hints);
    if (hints.progress) hints.progress(static_cast<double>(end) / 16000.0, audio_secs);
    if (!result) {
      if (!skippable(result.error())) return std::unexpected(result.error());
      log_skip(i, chunks[i]);
      continue;
    }
    for (auto& line : retime_transcript(result->text, static_cast<double>(start) / 16000.0))
      lines.push_back(std::move(line));
    add_counts(stats, result->stats);
  }
  if (lines.empty()) return transcribe_with_engine(audio, config, hints);

  auto guarded = transcription_coordinator::guard_meeting_transcript(std::move(lines));
  std::uint64_t* after[] = {&stats.after_dedup, &stats.after_interleaved, &stats.after_script_filter,
                            &stats.after_noise_markers, &stats.after_trailing_trim};
  for (std::uint8_t stage = 1; stage <= 5; ++stage) {
    const auto found = std::ranges::find(guarded.stages, stage, &transcription_coordinator::GuardStageCount::stage);
    *after[stage - 1] = found != guarded.stages.end() ? found->after : guarded.lines.size();
  }
  BatchTranscript out;
  for (const auto& line : guarded.lines) out.text += line + "\n";
  stats.final_words = count_words(out.text);
  out.stats = stats;
  if (hints.progress) hints.progress(audio_secs, audio_secs);
  return out;
}

}  // namespace orvane::transcribe
