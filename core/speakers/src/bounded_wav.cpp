#include <cmath>
#include <limits>

#include "diarize_input.hpp"
#include "orvane/storage/audio_budget.hpp"

#include "wav_source.hpp"

namespace orvane::speakers::diarize {

namespace {

using transcribe::wav::Reader;

std::expected<DecodedAudio, std::string> decode_samples(Reader& reader, const DiarizationDeadline& deadline) {
  auto format = reader.open();
  if (!format) return std::unexpected(format.error().message);
  const storage::audio_budget::Deadline decode_deadline = storage::audio_budget::decode_deadline();
  if (auto dims = storage::audio_budget::check_stream_dimensions(decode_deadline, format->sample_rate, format->channels); !dims) {
    return std::unexpected(dims.error().text());
  }
  if (format->bits < 1 || format->bits > 32) {
    return std::unexpected(std::string("WAV bit depth exceeds the diarization resource budget"));
  }
  const std::uint64_t frame_budget = std::uint64_t{format->sample_rate} * wav_duration_budget_secs;
  auto resampler = storage::audio_budget::StreamingResampler::create(format->sample_rate, 16'000, decode_deadline,
                                                            resampled_sample_budget);
  if (!resampler) return std::unexpected(resampler.error().text());

  double sum = 0.0;
  unsigned in_frame = 0;
  std::uint64_t frames = 0;
  for (;;) {
    auto sample = reader.next();
    if (!sample) return std::unexpected(sample.error().text());
    if (!*sample) break;
    const float value = **sample;
    if (!std::isfinite(value)) return std::unexpected(std::string("non-finite WAV sample rejected at diarization decode boundary"));
    sum += value;
    if (++in_frame < format->channels) continue;
    if (frames == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(std::string("decoded audio frame count overflowed"));
    }
    if (frames++ >= frame_budget) {
      return std::unexpected(std::string("decoded audio exceeds the diarization duration budget"));
    }
    const auto mono = static_cast<float>(sum / format->channels);
    if (!std::isfinite(mono)) {
      return std::unexpected(std::string("non-finite mono sample rejected at diarization decode boundary"));
    }
    if (auto pushed = resampler->push_for_diarization(mono, *deadline.cancelled, deadline.instant); !pushed) {
      return std::unexpected(pushed.error().text());
    }
    sum = 0.0;
    in_frame = 0;
  }
  if (in_frame != 0) return std::unexpected(std::string("WAV ended inside an interleaved frame"));
  if (frames == 0) return std::unexpected(std::string("decoded audio is empty"));
  if (auto d = check_diarization_deadline(deadline); !d) return std::unexpected(d.error().text());
  auto out = std::move(*resampler).finish();
  if (!out) return std::unexpected(out.error().text());
  DecodedAudio decoded{WipedBuffer<float>(std::move(*out)), 16'000};
  if (auto d = check_diarization_deadline(deadline); !d) return std::unexpected(d.error().text());
  return decoded;
}

}  // namespace

bool has_wav_extension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4) return false;
  std::string lower;
  for (const char c : ext) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  return lower == ".wav";
}

std::expected<DecodedAudio, std::string> decode_bounded_wav(const std::filesystem::path& path,
                                                            const DiarizationDeadline& deadline) {
  const bool wav = has_wav_extension(path);
  const bool private_audio = storage::is_capability_path(path);
  if (!wav && !private_audio) {
    return std::unexpected(std::string("safe diarization preprocessing requires ffmpeg to produce bounded WAV input"));
  }
  auto source = open_wav_source(path);
  if (!source) return std::unexpected(source.error());
  if (!wav) return std::unexpected(std::string("authorized private diarization currently supports bounded WAV input only"));
  return decode_samples(*(*source)->reader, deadline);
}

}  // namespace orvane::speakers::diarize
