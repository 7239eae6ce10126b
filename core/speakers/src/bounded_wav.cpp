#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "diarize_input.hpp"
#include "orvane/storage/audio_budget.hpp"

#include "wav_source.hpp"

namespace orvane::speakers::diarize {

namespace {

using transcribe::wav::Reader;

constexpr std::uint32_t model_rate = 16'000;
// What the resampler's checkpoints are: the clocks are read once per this many frames.
constexpr std::uint64_t checkpoint_frames = 4096;
// A header may declare more than the file holds, or no length at all (a stream still
// being written): room for at most this much is taken at once, more as it arrives.
constexpr std::uint64_t reserved_frames_cap = std::uint64_t{model_rate} * 20 * 60;
constexpr std::uint64_t undeclared_length = 0xFFFFFFFF;

// Where mono frames go: audio already at 16 kHz (the recorder's own stems, most
// imports) straight into a buffer sized from the header, with the resampler's budget
// and deadline checks; any other rate through the streaming resampler.
class MonoSink {
 public:
  static std::expected<MonoSink, std::string> create(const transcribe::wav::Format& format,
                                                     storage::audio_budget::Deadline decode_deadline) {
    MonoSink sink(decode_deadline);
    if (format.sample_rate == model_rate) {
      const std::uint64_t width = std::max<std::uint64_t>(format.bits / 8, 1) * format.channels;
      const std::uint64_t declared = format.data_bytes == undeclared_length ? 0 : format.data_bytes / width;
      sink.direct_.reserve(static_cast<std::size_t>(std::min(declared, reserved_frames_cap)));
      return sink;
    }
    auto resampler = storage::audio_budget::StreamingResampler::create(format.sample_rate, model_rate, decode_deadline,
                                                                      resampled_sample_budget);
    if (!resampler) return std::unexpected(resampler.error().text());
    sink.resampler_.emplace(std::move(*resampler));
    return sink;
  }

  std::expected<void, std::string> push(float mono, const DiarizationDeadline& deadline) {
    if (resampler_) {
      auto pushed = resampler_->push_for_diarization(mono, *deadline.cancelled, deadline.instant);
      if (!pushed) return std::unexpected(pushed.error().text());
      return {};
    }
    if (direct_.size() % checkpoint_frames == 0) {
      if (auto in_time = storage::audio_budget::check_deadline(decode_deadline_); !in_time) {
        return std::unexpected(in_time.error().text());
      }
      if (deadline.is_cancelled() || DiarizationDeadline::Clock::now() >= deadline.instant) {
        return std::unexpected(std::string("diarization deadline exceeded"));
      }
    }
    direct_.push_back(mono);
    return {};
  }

  // Whether frames go straight into the buffer (`append`) rather than the resampler.
  bool direct() const { return !resampler_; }

  // Frames at 16 kHz, a block at a time, with `push`'s checkpoints.
  std::expected<void, std::string> append(std::span<const float> frames, const DiarizationDeadline& deadline) {
    if (frames.empty()) return {};
    const std::size_t at = direct_.size();
    if (at % checkpoint_frames == 0 || at / checkpoint_frames != (at + frames.size() - 1) / checkpoint_frames) {
      if (auto in_time = storage::audio_budget::check_deadline(decode_deadline_); !in_time) {
        return std::unexpected(in_time.error().text());
      }
      if (deadline.is_cancelled() || DiarizationDeadline::Clock::now() >= deadline.instant) {
        return std::unexpected(std::string("diarization deadline exceeded"));
      }
    }
    direct_.append(frames.data(), frames.data() + frames.size());
    return {};
  }

  std::expected<WipedBuffer<float>, std::string> finish() && {
    if (!resampler_) {
      if (auto in_time = storage::audio_budget::check_deadline(decode_deadline_); !in_time) {
        return std::unexpected(in_time.error().text());
      }
      return std::move(direct_);
    }
    auto out = std::move(*resampler_).finish();
    if (!out) return std::unexpected(out.error().text());
    return WipedBuffer<float>(std::move(*out));
  }

 private:
  explicit MonoSink(storage::audio_budget::Deadline decode_deadline) : decode_deadline_(decode_deadline) {}

  storage::audio_budget::Deadline decode_deadline_;
  std::optional<storage::audio_budget::StreamingResampler> resampler_;
  WipedBuffer<float> direct_;
};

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
  auto sink = MonoSink::create(*format, decode_deadline);
  if (!sink) return std::unexpected(sink.error());

  // One channel is its own mean: no sum carried from sample to sample and no
  // division, which together cost more than the rest of the loop.
  const bool mono_file = format->channels == 1;
  double sum = 0.0;
  unsigned in_frame = 0;
  std::uint64_t frames = 0;
  // Samples come from the reader a block at a time: one call per sample cost more than
  // the checks below.
  std::array<float, 4096> block{};
  for (;;) {
    auto got = reader.read(block);
    if (!got) return std::unexpected(got.error().text());
    if (*got == 0) break;
    if (mono_file && sink->direct()) {
      // A mono file at the model's rate is its own output: the block goes in whole, up to
      // its first non-finite sample or the budget's end, whichever the sample-by-sample
      // reading below would meet first.
      const std::span<const float> read(block.data(), *got);
      const auto bad = static_cast<std::size_t>(
          std::find_if(read.begin(), read.end(), [](float v) { return !std::isfinite(v); }) - read.begin());
      const std::uint64_t room = frames < frame_budget ? frame_budget - frames : 0;
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>({bad, room, read.size()}));
      if (auto appended = sink->append(read.first(take), deadline); !appended) return std::unexpected(appended.error());
      frames += take;
      if (take == read.size()) continue;
      if (bad <= room) return std::unexpected(std::string("non-finite WAV sample rejected at diarization decode boundary"));
      return std::unexpected(std::string("decoded audio exceeds the diarization duration budget"));
    }
    for (std::size_t i = 0; i < *got; ++i) {
      const float value = block[i];
      if (!std::isfinite(value)) return std::unexpected(std::string("non-finite WAV sample rejected at diarization decode boundary"));
      if (!mono_file) {
        sum += value;
        if (++in_frame < format->channels) continue;
      }
      if (frames == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(std::string("decoded audio frame count overflowed"));
      }
      if (frames++ >= frame_budget) {
        return std::unexpected(std::string("decoded audio exceeds the diarization duration budget"));
      }
      const float mono = mono_file ? value : static_cast<float>(sum / format->channels);
      if (!std::isfinite(mono)) {
        return std::unexpected(std::string("non-finite mono sample rejected at diarization decode boundary"));
      }
      if (auto pushed = sink->push(mono, deadline); !pushed) return std::unexpected(pushed.error());
      sum = 0.0;
      in_frame = 0;
    }
  }
  if (in_frame != 0) return std::unexpected(std::string("WAV ended inside an interleaved frame"));
  if (frames == 0) return std::unexpected(std::string("decoded audio is empty"));
  if (auto d = check_diarization_deadline(deadline); !d) return std::unexpected(d.error().text());
  auto out = std::move(*sink).finish();
  if (!out) return std::unexpected(out.error());
  DecodedAudio decoded{std::move(*out), model_rate};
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
