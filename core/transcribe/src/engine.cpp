#include "orvane/transcribe/engine.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/decode.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe {

namespace diag = whisper_guard::diag;

namespace {
constexpr std::string_view target = "orvane_core::transcribe";
}

EngineResolution auto_transcription_engine_resolution(const config::Config&) { return {}; }

std::string effective_transcription_engine(const config::Config& config) {
  const std::string& engine = config.transcription.engine;
  if (base::text::equals_ignore_ascii_case(engine, "auto")) return std::string(auto_transcription_engine_resolution(config).engine);
  for (std::string_view fallback : {"sherpa", "parakeet", "apple-speech"})
    if (base::text::equals_ignore_ascii_case(engine, fallback)) return "whisper";
  return engine;
}

std::expected<BatchTranscript, TranscribeError> transcribe_with_engine(const std::filesystem::path& audio,
                                                                       const config::Config& config, const DecodeHints& hints) {
  const std::string& requested = config.transcription.engine;
  const std::string effective = effective_transcription_engine(config);
  if (requested != effective && !base::text::equals_ignore_ascii_case(requested, "auto"))
    diag::emit(diag::Level::Warn, target, "requested batch transcription engine is unavailable; using fallback",
               {{"requested_engine", diag::quoted(requested)}, {"effective_engine", diag::quoted(effective)}});
  if (effective != "whisper")
    diag::emit(diag::Level::Warn, target, "unknown transcription engine — falling back to whisper",
               {{"engine", diag::quoted(effective)}});
  return transcribe_with_whisper(audio, config, hints);
}

std::expected<BatchTranscript, TranscribeError> transcribe_with_whisper(const std::filesystem::path& audio,
                                                                        const config::Config& config, const DecodeHints& hints) {
  auto samples = decode_audio_16k_mono(audio, hints.format_hint, config.transcription.compressed_decode_fallback);
  if (!samples) return std::unexpected(samples.error());
  auto ctx = load_whisper_model(config);
  if (!ctx) return std::unexpected(ctx.error());
  return run_whisper_with_silence_handling(*ctx, *samples, config, hints);
}

}  // namespace orvane::transcribe
