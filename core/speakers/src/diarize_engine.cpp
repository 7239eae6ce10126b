#include "diarize_engine.hpp"

#include <array>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "diarize_input.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "python_engine.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/sealed_audio.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/transcribe/decode.hpp"
#include "orvane/transcribe/ffmpeg.hpp"
#include "orvane/transcribe/model_paths.hpp"

#include "orvane/base/diag.hpp"
#include "failed_on_error.hpp"
#include "legacy_run.hpp"

namespace orvane::speakers::diarize {

namespace {

auto engine_log() { return base::diag::logger("orvane_core::diarize"); }

const std::string deadline_text = "diarization deadline exceeded";

// ffmpeg reads the input as a file URL and nothing else: a name such as "concat:x"
// or a playlist must not open other files or protocols.
storage::bounded_child::BoundedCommand ffmpeg_command(const std::filesystem::path& ffmpeg, const std::filesystem::path& audio) {
  const std::string absolute = std::filesystem::absolute(audio).string();
  storage::bounded_child::BoundedCommand command(ffmpeg.string());
  const std::array<std::string, 17> args = {
      "-nostdin", "-protocol_whitelist", "file,pipe", "-i", base::text::valid_utf8(absolute) ? "file:" + absolute : "",
      "-ar", "16000", "-ac", "1", "-sample_fmt", "s16", "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1", ""};
  command.args(std::span<const std::string>(args.data(), args.size() - 1));
  return command;
}

std::expected<std::optional<PreparedInput>, std::string> prepare_with_ffmpeg(const std::filesystem::path& ffmpeg,
                                                                             const std::filesystem::path& audio,
                                                                             const DiarizationDeadline& deadline) {
  auto pcm = storage::register_private_audio("orvane-diarize-preprocessed-pcm-", ".s16le");
  if (!pcm) {
    engine_log()->debug("private diarization temp file unavailable error={}", pcm.error().text());
    return std::nullopt;
  }
  if (deadline.passed() || deadline.time_left() == DiarizationDeadline::Clock::duration::zero()) {
    return std::unexpected(deadline_text);
  }
  auto run = storage::run_private_audio_child(ffmpeg_command(ffmpeg, audio), nullptr, *pcm, prepared_pcm_budget,
                                               deadline.time_left());
  if (!run && run.error().kind() == IoErrorKind::TimedOut) {
    return std::unexpected(std::string("diarization deadline exceeded during preprocessing"));
  }
  if (!run || run->exit_code() != 0) {
    if (deadline.passed()) return std::unexpected(deadline_text);
    engine_log()->debug("ffmpeg not available for preprocessing, using original audio");
    return std::nullopt;
  }
  if (deadline.passed()) return std::unexpected(deadline_text);
  auto wav = storage::wrap_private_pcm_as_wav(*pcm, 16000);
  if (!wav) return std::unexpected(fmt::format("diarization PCM could not be wrapped as WAV: {}", wav.error().text()));
  engine_log()->info("audio preprocessed to 16kHz mono via ffmpeg ffmpeg={}", ffmpeg.string());
  PreparedInput prepared{wav->path(), std::move(*wav)};
  return prepared;
}

// Without ffmpeg a compressed recording is decoded by our own program started as the
// bounded decode worker, then kept as a private WAV.
std::expected<PreparedInput, std::string> prepare_with_decode_worker(const std::filesystem::path& audio,
                                                                     const DiarizationDeadline& deadline) {
  if (deadline.passed()) return std::unexpected(deadline_text);
  // The user's switch decides first; a worker is bound only when it allows one.
  if (!transcribe::audio_decode_worker::bounded_decode_fallback_available(config::Config::load())) {
    return std::unexpected(std::string("the bounded decode fallback is unavailable"));
  }
  const auto left = deadline.time_left();
  if (left <= DiarizationDeadline::Clock::duration::zero()) {
    return std::unexpected(std::string("diarization deadline elapsed before decoding began"));
  }
  auto pcm = storage::register_private_audio("orvane-diarize-fallback-", ".s16le");
  if (!pcm) return std::unexpected(fmt::format("private diarization temp file unavailable: {}", pcm.error().text()));
  if (auto done = transcribe::audio_decode_worker::decode_with_worker(audio, *pcm, prepared_pcm_budget,
                                                                      std::chrono::ceil<std::chrono::seconds>(left));
      !done) {
    return std::unexpected(done.error().text());
  }
  if (deadline.passed()) return std::unexpected(deadline_text);
  auto samples = transcribe::read_private_pcm(pcm->path());
  if (!samples) return std::unexpected(samples.error().text());
  WipedBuffer<float> held(std::move(*samples));
  auto wav = storage::register_private_audio("orvane-diarize-fallback-", ".wav");
  if (!wav) return std::unexpected(fmt::format("private diarization WAV unavailable: {}", wav.error().text()));
  auto writer = wav->writer_lease();
  if (!writer) return std::unexpected(fmt::format("private diarization WAV is not writable: {}", writer.error().text()));
  if (auto written = transcribe::write_wav_16k(std::move(*writer), std::span<const float>(held.data(), held.size()));
      !written) {
    return std::unexpected(fmt::format("private diarization WAV could not be written: {}", written.error().text()));
  }
  if (auto sealed = wav->seal(); !sealed) {
    return std::unexpected(fmt::format("private diarization WAV could not be sealed: {}", sealed.error().text()));
  }
  PreparedInput prepared{wav->path(), std::move(*wav)};
  return prepared;
}

}  // namespace

std::expected<void, IoError> check_diarization_deadline(const DiarizationDeadline& deadline) {
  if (!deadline.passed()) return {};
  return std::unexpected(IoError(IoErrorKind::TimedOut, deadline_text));
}

std::expected<PreparedInput, std::string> prepare_diarization_input(const std::filesystem::path& audio,
                                                                    const DiarizationDeadline& deadline) {
  if (deadline.passed()) return std::unexpected(deadline_text);
  auto opened = storage::open_private_audio(audio);
  if (!opened) {
    return std::unexpected(
        fmt::format("authorized audio unavailable for diarization preprocessing: {}", opened.error().text()));
  }
  if (!std::holds_alternative<storage::NotPrivate>(*opened)) {
    if (deadline.passed()) return std::unexpected(deadline_text);
    return PreparedInput{audio, std::nullopt};
  }
  auto ffmpeg = transcribe::ffmpeg::resolve_launchable_ffmpeg();
  if (ffmpeg) {
    auto prepared = prepare_with_ffmpeg(*ffmpeg, audio, deadline);
    if (!prepared) return std::unexpected(prepared.error());
    if (*prepared) return std::move(**prepared);
    return PreparedInput{audio, std::nullopt};
  }
  if (!has_wav_extension(audio)) {
    auto decoded = prepare_with_decode_worker(audio, deadline);
    if (decoded) return std::move(*decoded);
    engine_log()->warn("diarization could not decode this compressed input without ffmpeg error={}", decoded.error());
  }
  engine_log()->debug("ffmpeg not available for preprocessing, using original audio error={}", ffmpeg.error().text());
  return PreparedInput{audio, std::nullopt};
}

DiarizeResult<DiarizationResult> run_diarization_engine(const std::filesystem::path& audio,
                                                        const config::DiarizationConfig& config,
                                                        const std::string& engine, const DiarizationDeadline& deadline) {
  std::optional<PreparedInput> prepared;
  if (engine != "pyannote") {
    auto p = prepare_diarization_input(audio, deadline);
    if (!p) return std::unexpected(diarize_failed(fmt::format("diarization preprocessing failed: {}", p.error())));
    prepared.emplace(std::move(*p));
  }
  if (deadline.passed()) return std::unexpected(DiarizeError::DeadlineExceeded{});
  if (engine == onnx_engine) return diarize_failed_on_error(legacy::run(prepared->path, config, deadline));
  if (engine == "pyannote") return diarize_failed_on_error(run_python_engine(audio, deadline));
  return std::unexpected(diarize_failed(fmt::format("unknown diarization engine: {}", engine)));
}

}  // namespace orvane::speakers::diarize
