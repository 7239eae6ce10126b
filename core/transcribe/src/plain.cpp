#include "orvane/transcribe/plain.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/chunked.hpp"
#include "orvane/transcribe/engine.hpp"

namespace orvane::transcribe {

namespace {

// Checked before anything is opened: a capability names sealed audio, not a file.
bool refused(const std::filesystem::path& audio) { return storage::is_capability_path(audio); }

TranscribeError private_audio_refusal() {
  return TranscribeError::UnsupportedFormat{"private audio tokens require the typed authorized entry point"};
}

}  // namespace

TranscriptionEngineResolution transcription_engine_resolution(const config::Config& config) {
  const std::string& configured = config.transcription.engine;
  const auto is = [&](std::string_view name) { return base::text::equals_ignore_ascii_case(configured, name); };
  if (is("auto")) return {"whisper", "whisper: sherpa not compiled"};
  if (is("sherpa")) return {"whisper", "whisper: configured sherpa not compiled"};
  if (is("whisper")) return {"whisper", "whisper: configured"};
  // The batch road runs Whisper for every other name too (an unknown one included, with
  // a warning), so naming the configured word as the engine in use would be untrue.
  return {"whisper", "whisper: configured engine unavailable"};
}

std::expected<BatchTranscript, TranscribeError> transcribe(const std::filesystem::path& audio, const config::Config& config,
                                                           AudioProgress progress) {
  if (refused(audio)) return std::unexpected(private_audio_refusal());
  DecodeHints hints;
  hints.progress = std::move(progress);
  return transcribe_with_engine(audio, config, hints);
}

std::expected<BatchTranscript, TranscribeError> transcribe_meeting(const std::filesystem::path& audio,
                                                                   const config::Config& config) {
  if (refused(audio)) return std::unexpected(private_audio_refusal());
  return transcribe_meeting_chunked(audio, config, DecodeHints{});
}

}  // namespace orvane::transcribe
