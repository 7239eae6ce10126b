#include "orvane/transcribe/speech_worker_request.hpp"

namespace orvane::transcribe::apple_speech_worker {

const json::Record<PrivateAudioRequest>& PrivateAudioRequest::json_record() {
  using R = PrivateAudioRequest;
  static const json::Record<R> r{"PrivateAudioRequest",
                                 {
                                     json::required("schemaVersion", &R::schema_version),
                                     json::required("mode", &R::mode),
                                     json::required("locale", &R::locale),
                                     json::required("ensureAssets", &R::ensure_assets),
                                     json::required("sampleRateHz", &R::sample_rate_hz),
                                     json::required("sampleCount", &R::sample_count),
                                     json::defaulted("transportAcceptanceEcho", &R::transport_acceptance_echo),
                                 }};
  return r;
}

json::Read<PrivateAudioRequest> read_request_metadata(std::string_view bytes) {
  return json::read<PrivateAudioRequest>(bytes);
}

}  // namespace orvane::transcribe::apple_speech_worker
