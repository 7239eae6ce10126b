// Three decoders behind one entry: our WAV reader in process, ffmpeg, and the bounded
// decode worker. External decoders write raw PCM into sealed private audio that is
// read back in blocks, so no decoded audio reaches the file system in the clear.
#include "orvane/transcribe/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cfloat>
#include <cmath>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/process_trace.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/transcribe/ffmpeg.hpp"
#include "orvane/transcribe/wav_reader.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view decode_target = "orvane_core::transcribe";
constexpr std::uint32_t target_rate = 16'000;
constexpr std::uint64_t max_samples = storage::audio_budget::max_output_samples;
constexpr std::uint64_t max_child_bytes = 460'800'000;
constexpr std::chrono::seconds child_wall_clock{1800};
constexpr std::size_t pcm_block = 65'536;
constexpr std::size_t growth_step = 16'384;

std::unexpected<TranscribeError> io(IoErrorKind kind, std::string message) {
  return std::unexpected(TranscribeError(IoError(kind, std::move(message))));
}
std::unexpected<TranscribeError> unsupported(std::string text) {
  return std::unexpected(TranscribeError(TranscribeError::UnsupportedFormat{std::move(text)}));
}

IoError not_regular(const fs::path& path) {
  return IoError(IoErrorKind::InvalidInput, fmt::format("{} is not a regular file", path.string()));
}

void zero(std::vector<float>& samples) { std::fill(samples.begin(), samples.end(), 0.0f); }

void trace_decoder(std::string_view stage, std::string_view decoder) {
  storage::process_trace::stage_with_extra(stage, {{"decoder", std::string(decoder)}});
}

// ---- WAV ---------------------------------------------------------------------------

// `source` names the audio in a header error (audio_log_label: a capability is not named).
std::expected<std::vector<float>, TranscribeError> decode_wav_stream(wav::Reader& reader, std::string_view source) {
  auto format = reader.open();
  if (!format) {
    if (format.error().kind != wav::HeaderError::Kind::Other) return unsupported("corrupt or invalid WAV file");
    return io(IoErrorKind::Other, fmt::format("{}: {}", source, format.error().message));
  }
  const auto deadline = storage::audio_budget::decode_deadline();
  if (auto dims = storage::audio_budget::check_stream_dimensions(deadline, format->sample_rate, format->channels); !dims)
    return std::unexpected(TranscribeError(dims.error()));
  if (format->bits > 32) return unsupported("WAV bit depth exceeds the resource budget");
  auto resampler = storage::audio_budget::StreamingResampler::create(format->sample_rate, target_rate, deadline, max_samples);
  if (!resampler) return std::unexpected(TranscribeError(resampler.error()));
  double sum = 0;
  unsigned in_frame = 0;
  bool any_frame = false;
  // Samples are read a block at a time; the block may hold private audio, so it is
  // cleared however the loop ends.
  std::vector<float> block(8192);
  struct Clear {
    std::vector<float>& samples;
    ~Clear() { zero(samples); }
  } clear{block};
  std::size_t have = 0, at = 0;
  for (;;) {
    if (at == have) {
      auto got = reader.read(block);
      if (!got) return io(IoErrorKind::Other, fmt::format("authenticated WAV sample read failed: {}", got.error().text()));
      if (*got == 0) break;
      have = *got;
      at = 0;
    }
    const float value = block[at++];
    if (!std::isfinite(value)) return unsupported("WAV contains a non-finite floating-point sample");
    sum += value;
    if (++in_frame < format->channels) continue;
    const double mixed = sum / format->channels;
    sum = 0;
    in_frame = 0;
    if (!std::isfinite(mixed) || std::fabs(mixed) > FLT_MAX)
      return unsupported("WAV channel downmix exceeds the finite floating-point range");
    const auto narrowed = static_cast<float>(mixed);
    if (!std::isfinite(narrowed)) return unsupported("WAV channel downmix is not finite");
    if (auto pushed = resampler->push(narrowed); !pushed) return std::unexpected(TranscribeError(pushed.error()));
    any_frame = true;
  }
  if (in_frame != 0) return unsupported("WAV ended inside an interleaved frame");
  if (!any_frame) return std::unexpected(TranscribeError(TranscribeError::EmptyAudio{}));
  auto out = std::move(*resampler).finish();
  if (!out) return std::unexpected(TranscribeError(out.error()));
  return std::move(*out);
}

std::expected<std::vector<float>, TranscribeError> decode_wav(const fs::path& path) {
  trace_decoder("decode.start", "wav");
  auto opened = storage::open_private_audio(path);
  if (!opened) return std::unexpected(TranscribeError(opened.error()));
  if (auto* sealed = std::get_if<storage::sealed_audio::SealedAudioReader>(&*opened)) {
    wav::Reader reader([sealed](std::span<std::byte> out) { return sealed->read(out); }, sealed->end());
    return decode_wav_stream(reader, storage::audio_log_label(path));
  }
  // Looked at before it is opened (a socket cannot be opened at all), and opened without
  // blocking: a FIFO opened for reading waits for a writer that may never come.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return std::unexpected(TranscribeError(not_regular(path)));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(TranscribeError(IoError::last_os_error()));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const IoError failed = stated ? not_regular(path) : IoError::last_os_error();
    ::close(fd);
    return std::unexpected(TranscribeError(failed));
  }
  const std::optional<std::uint64_t> size = static_cast<std::uint64_t>(st.st_size);
  auto result = [&] {
    wav::Reader reader(
        [fd](std::span<std::byte> out) -> std::expected<std::size_t, IoError> {
          for (;;) {
            const ssize_t n = ::read(fd, out.data(), out.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(IoError::last_os_error());
          }
        },
        size);
    return decode_wav_stream(reader, storage::audio_log_label(path));
  }();
  ::close(fd);
  return result;
}

// ---- External decoders -------------------------------------------------------------

std::string last_stderr_line(std::string_view err) {
  std::string text = base::text::to_valid_utf8(err);
  if (text.ends_with("\n")) text.pop_back();
  if (text.ends_with("\r")) text.pop_back();
  if (text.empty()) return "unknown error";
  const auto at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// The input is not private audio (it may have become a capability meanwhile).
std::expected<void, TranscribeError> ordinary_input(const fs::path& path) {
  auto opened = storage::open_private_audio(path);
  if (!opened)
    return std::unexpected(TranscribeError::TranscriptionFailed{
        fmt::format("authorized audio input unavailable: {}", opened.error().text())});
  if (std::holds_alternative<storage::sealed_audio::SealedAudioReader>(*opened))
    return std::unexpected(TranscribeError::TranscriptionFailed{"private audio requires an in-process decoder"});
  return {};
}

std::expected<std::vector<float>, TranscribeError> read_back(storage::PrivateAudio& output) {
  const auto deadline = storage::audio_budget::decode_deadline();
  auto reader = output.open_reader();
  if (!reader) return std::unexpected(TranscribeError(reader.error()));
  auto samples = read_private_s16le_pcm(std::move(*reader), deadline);
  if (samples) storage::audio_budget::normalize_quiet_audio(*samples);
  return samples;
}

std::expected<std::vector<float>, TranscribeError> run_ffmpeg(const fs::path& ffmpeg, const fs::path& path) {
  auto output = storage::register_private_audio("orvane-ffmpeg-", ".s16le");
  if (!output) return std::unexpected(TranscribeError(output.error()));
  if (auto ordinary = ordinary_input(path); !ordinary) return std::unexpected(ordinary.error());
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  storage::bounded_child::BoundedCommand command(ffmpeg.string());
  // Only the file named is read: "concat:..." or "http:..." in a file name must not
  // select a protocol.
  for (std::string arg : {"-hide_banner", "-loglevel", "error", "-nostdin", "-protocol_whitelist", "file,pipe", "-i"})
    command.arg(arg);
  command.arg("file:" + (ec ? path : absolute).string());
  for (std::string arg : {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1"}) command.arg(arg);
  auto run = storage::run_private_audio_child(std::move(command), nullptr, *output, max_child_bytes, child_wall_clock);
  if (!run) {
    if (storage::bounded_child::is_child_spawn_failure(run.error()))
      return std::unexpected(TranscribeError::CompressedDecoderUnavailable{
          fmt::format("ffmpeg was resolved but could not be started: {}", run.error().text())});
    return io(run.error().kind(), run.error().text());
  }
  if (run->status != 0)
    return unsupported(
        fmt::format("ffmpeg rejected or could not decode the input audio: {}", last_stderr_line(run->stderr_bytes)));
  whisper_guard::diag::emit(whisper_guard::diag::Level::Info, decode_target, "decoded audio with ffmpeg (16kHz mono s16le PCM)",
                            {{"source", storage::audio_log_label(path)}});
  return read_back(*output);
}

std::expected<std::vector<float>, TranscribeError> run_worker(const fs::path& path) {
  auto output = storage::register_private_audio("orvane-decode-", ".s16le");
  if (!output) return std::unexpected(TranscribeError(output.error()));
  if (auto ordinary = ordinary_input(path); !ordinary) return std::unexpected(ordinary.error());
  if (auto done = audio_decode_worker::decode_with_worker(path, *output, max_child_bytes, child_wall_clock); !done)
    return std::unexpected(TranscribeError::CompressedDecoderUnavailable{done.error().text()});
  whisper_guard::diag::emit(whisper_guard::diag::Level::Info, decode_target,
                            "decoded audio with the bounded decode worker (16kHz mono s16le PCM)",
                            {{"source", storage::audio_log_label(path)}});
  return read_back(*output);
}

std::expected<std::vector<float>, TranscribeError> decode_compressed(const fs::path& path, bool worker_fallback,
                                                                     std::string& decoder) {
  decoder = ffmpeg::resolve_launchable_ffmpeg() ? "ffmpeg" : "bounded-worker";
  trace_decoder("decode.start", decoder);
  const auto ffmpeg = ffmpeg::resolve_launchable_ffmpeg();
  const std::string source = storage::audio_log_label(path);
  if (!ffmpeg) {
    if (!worker_fallback)
      return std::unexpected(TranscribeError::CompressedDecoderUnavailable{
          fmt::format("ffmpeg is required for compressed audio but is not available: {}", ffmpeg.error().text())});
    whisper_guard::diag::emit(whisper_guard::diag::Level::Warn, decode_target,
                              "ffmpeg is unavailable; decoding this compressed import in the bounded worker. Install "
                              "ffmpeg for the higher-fidelity decode (issue #21)",
                              {{"source", source}});
    return run_worker(path);
  }
  auto decoded = run_ffmpeg(*ffmpeg, path);
  if (decoded || !worker_fallback) return decoded;
  const std::string ffmpeg_error = decoded.error().text();
  whisper_guard::diag::emit(whisper_guard::diag::Level::Warn, decode_target,
                            fmt::format("ffmpeg resolved but failed to decode this import; retrying in the bounded "
                                        "decode worker: {}",
                                        ffmpeg_error),
                            {{"source", source}});
  auto retried = run_worker(path);
  if (retried) return retried;
  return unsupported(fmt::format("{}; {}", ffmpeg_error, retried.error().text()));
}

}  // namespace

std::string format_key(const fs::path& path, const std::optional<std::string>& format_hint) {
  if (format_hint) return base::text::to_lower(*format_hint);
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  const std::string ext = name.substr(dot + 1);
  if (!base::text::valid_utf8(ext)) return "";
  return base::text::to_lower(ext);
}

std::expected<std::vector<float>, TranscribeError> decode_audio_16k_mono(const fs::path& path,
                                                                         const std::optional<std::string>& format_hint,
                                                                         bool worker_fallback) {
  const std::string key = format_key(path, format_hint);
  // Asked and answered at once: the reader lease it may take is not kept.
  const auto capability = [&]() -> std::expected<bool, IoError> {
    auto opened = storage::open_private_audio(path);
    if (!opened) return std::unexpected(opened.error());
    return std::holds_alternative<storage::sealed_audio::SealedAudioReader>(*opened);
  }();
  if (!capability) return std::unexpected(TranscribeError(capability.error()));
  std::string decoder = "wav";
  std::expected<std::vector<float>, TranscribeError> samples = std::unexpected(TranscribeError::EmptyAudio{});
  if (key == "wav") {
    samples = decode_wav(path);
    if (samples) storage::audio_budget::normalize_quiet_audio(*samples);
  } else if (*capability) {
    return unsupported("authorized private processing currently supports bounded WAV input only");
  } else if (key.empty()) {
    return unsupported("");
  } else {
    samples = decode_compressed(path, worker_fallback, decoder);
  }
  if (!samples) return samples;
  if (storage::process_trace::trace_enabled()) storage::process_trace::update_audio(samples->size());
  trace_decoder("decode.done", decoder);
  return samples;
}

std::expected<std::vector<float>, TranscribeError> read_private_s16le_pcm(storage::sealed_audio::SealedAudioReader reader,
                                                                          storage::audio_budget::Deadline deadline) {
  std::vector<std::byte> block(pcm_block);
  std::vector<float> out;
  // Sized from the declared length, so the list never grows by doubling past it.
  const std::uint64_t declared = reader.end() / 2;
  if (declared > 0 && declared <= max_samples) out.reserve(static_cast<std::size_t>(declared));
  // The odd byte of a block, waiting for the first byte of the next; -1 for none.
  int carry = -1;
  auto fail = [&](TranscribeError e) {
    zero(out);
    std::ranges::fill(block, std::byte{0});
    return std::unexpected(std::move(e));
  };
  for (;;) {
    auto n = reader.read(block);
    if (!n) return fail(TranscribeError(n.error()));
    if (*n == 0) break;
    if (auto in_time = storage::audio_budget::check_deadline(deadline); !in_time) return fail(TranscribeError(in_time.error()));
    std::size_t i = 0;
    auto push = [&](std::byte lo, std::byte hi) -> bool {
      if (out.size() >= max_samples) return false;
      if (out.size() == out.capacity()) {
        const std::size_t cap = out.capacity();
        const std::size_t grown = std::max({cap * 2, cap + std::min<std::size_t>(growth_step, max_samples - cap),
                                            std::size_t{4}});
        try {
          out.reserve(std::min<std::size_t>(grown, max_samples));
        } catch (const std::bad_alloc&) {
          return false;
        }
      }
      const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo) | (static_cast<std::uint16_t>(hi) << 8));
      out.push_back(static_cast<float>(v) / 32768.0f);
      return true;
    };
    if (carry >= 0) {
      if (!push(static_cast<std::byte>(carry), block[0])) return fail(TranscribeError(IoError(IoErrorKind::Other, "decoded audio exceeds the resource budget")));
      carry = -1;
      i = 1;
    }
    for (; i + 1 < *n; i += 2)
      if (!push(block[i], block[i + 1]))
        return fail(TranscribeError(IoError(IoErrorKind::Other, out.size() >= max_samples
                                                                    ? "decoded audio exceeds the resource budget"
                                                                    : "decoded audio allocation failed")));
    if (i < *n) carry = static_cast<int>(block[i]);
  }
  std::ranges::fill(block, std::byte{0});
  if (carry >= 0) return fail(TranscribeError::UnsupportedFormat{"ffmpeg returned a truncated s16le PCM sample"});
  if (out.empty()) return fail(TranscribeError::EmptyAudio{});
  return out;
}

std::expected<std::vector<float>, audio_decode_worker::DecodeWorkerError> reopen_decoded_private_audio(
    const fs::path& capability) {
  using audio_decode_worker::DecodeWorkerError;
  auto opened = storage::open_private_audio(capability);
  if (!opened) return std::unexpected(DecodeWorkerError::Reopen{std::move(opened.error())});
  auto* reader = std::get_if<storage::sealed_audio::SealedAudioReader>(&*opened);
  if (!reader)
    return std::unexpected(
        DecodeWorkerError::Reopen{IoError(IoErrorKind::NotFound, "private audio capability is not registered")});
  auto samples = read_private_s16le_pcm(std::move(*reader), storage::audio_budget::decode_deadline());
  if (!samples) return std::unexpected(DecodeWorkerError::Read{std::move(samples.error())});
  storage::audio_budget::normalize_quiet_audio(*samples);
  return std::move(*samples);
}

}  // namespace orvane::transcribe
