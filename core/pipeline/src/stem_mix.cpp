#include "stem_mix.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/transcribe/ffmpeg.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {

namespace fs = std::filesystem;

namespace {

OrvaneError native_call_error(std::string detail) {
  return OrvaneError(TranscribeError(TranscribeError::NativeCaptureStemMixUnavailable{std::move(detail)}));
}

std::string input_url(const fs::path& path) { return "file:" + fs::absolute(path).string(); }

}  // namespace

std::vector<std::string> stem_mix_arguments(const fs::path& voice, const fs::path& system) {
  return {"-nostdin",
          "-protocol_whitelist", "file,pipe", "-i", input_url(system),
          "-protocol_whitelist", "file,pipe", "-i", input_url(voice),
          "-filter_complex", "[0:a][1:a]amix=inputs=2",
          "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "s16le", "pipe:1"};
}

std::string last_stderr_line(std::string_view stderr_bytes) {
  std::string text = base::text::to_valid_utf8(stderr_bytes);
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  const auto cut = text.rfind('\n');
  if (cut != std::string::npos) text.erase(0, cut + 1);
  if (text.empty()) return "(no stderr)";
  return text;
}

std::expected<storage::AuthorizedAudio, OrvaneError> mix_stems_with_ffmpeg(const fs::path& voice, const fs::path& system,
                                                                 const fs::path& capture) {
  const std::string capture_text = base::text::to_valid_utf8(capture.string());
  auto raw = storage::register_private_audio("orvane-stem-mix-", ".s16le");
  if (!raw)
    return std::unexpected(native_call_error(fmt::format(
        "owner-private temp file could not be created for stem mix of {}: {}", capture_text, raw.error().text())));
  if (!base::text::valid_utf8(system.string()))
    return std::unexpected(native_call_error(
        fmt::format("system stem path is not valid UTF-8: {}", base::text::to_valid_utf8(system.string()))));
  if (!base::text::valid_utf8(voice.string()))
    return std::unexpected(
        native_call_error(fmt::format("voice stem path is not valid UTF-8: {}", base::text::to_valid_utf8(voice.string()))));
  auto ffmpeg = transcribe::ffmpeg::resolve_ffmpeg();
  if (!ffmpeg)
    return std::unexpected(native_call_error(
        fmt::format("ffmpeg could not be resolved for stem mix of {}: {}", capture_text, ffmpeg.error().text())));

  storage::bounded_child::BoundedCommand command(ffmpeg->string());
  const auto arguments = stem_mix_arguments(voice, system);
  command.args(arguments);
  auto run = storage::run_private_audio_child(std::move(command), nullptr, *raw, stem_mix_output_budget,
                                     std::chrono::seconds(stem_mix_wall_clock_secs));
  if (!run)
    return std::unexpected(native_call_error(
        fmt::format("ffmpeg could not be invoked for stem mix of {} via {}: {}. Install ffmpeg (sudo apt install "
                    "ffmpeg) or set ORVANE_FFMPEG.",
                    capture_text, ffmpeg->string(), run.error().text())));
  if (run->status != 0)
    return std::unexpected(native_call_error(fmt::format("ffmpeg amix failed for {} (voice={}, system={}): {}",
                                                         capture_text, voice.string(), system.string(),
                                                         last_stderr_line(run->stderr_bytes))));

  auto wav = storage::wrap_private_pcm_as_wav(*raw, 16000);
  if (!wav)
    return std::unexpected(native_call_error(fmt::format("mixed PCM could not be wrapped as a bounded WAV for {}: {}",
                                                         capture_text, wav.error().text())));
  log()->info("using mixed stems instead of .mov for transcription (workaround for dual-track 2x bug) audio={} mixed={}",
              capture_text, storage::audio_log_label(wav->path()));
  return storage::authorize_private_audio(std::move(*wav));
}

}  // namespace orvane::pipeline
