#include "orvane/transcribe/apple_speech_worker.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::apple_speech_worker {

std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError> transcribe_pcm(
    std::vector<float> samples, std::optional<std::string_view> locale, AppleSpeechMode mode, bool ensure_assets) {
  const bool within = !samples.empty() && samples.size() <= max_utterance_samples &&
                      std::ranges::all_of(samples, [](float s) { return std::isfinite(s); });
  std::ranges::fill(samples, 0.0f);
  if (!within)
    return std::unexpected(
        IoError(IoErrorKind::InvalidInput, "Apple Speech private audio exceeded its finite utterance budget"));
  const nlohmann::json metadata = {{"locale", std::string(locale.value_or("en-US"))},
                                   {"mode", mode == AppleSpeechMode::Speech ? "speech" : "dictation"},
                                   {"ensureAssets", ensure_assets}};
  if (metadata.dump().size() > max_metadata_bytes)
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "Apple Speech request metadata exceeded its byte budget"));
  return std::unexpected(IoError(IoErrorKind::PermissionDenied, "Apple Speech is not available on this platform"));
}

}  // namespace orvane::apple_speech_worker
