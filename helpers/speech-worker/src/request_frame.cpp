#include "request_frame.hpp"

#include <openssl/crypto.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "bridge.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"
#include "orvane/transcribe/speech_worker_receipt.hpp"
#include "orvane/transcribe/speech_worker_request.hpp"

namespace orvane::speech_worker {

namespace aw = transcribe::apple_speech_worker;

namespace {

using Fail = std::unexpected<std::string>;

constexpr std::size_t max_response = 4'194'304;

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// The decoded samples: aligned, zeroed before release.
struct SampleArray {
  std::unique_ptr<float[]> data;
  std::size_t size = 0;
  explicit SampleArray(std::size_t n) : data(std::make_unique_for_overwrite<float[]>(n)), size(n) {}
  ~SampleArray() { OPENSSL_cleanse(data.get(), size * sizeof(float)); }
  std::span<const float> view() const { return {data.get(), size}; }
};

std::expected<std::string, std::string> receipt(std::span<const float> samples) {
  try {
    aw::TransportAcceptanceReceipt r{"transport-acceptance", 1, samples.size(), aw::samples_checksum(samples), false};
    return json::write(r).dump();
  } catch (const std::exception&) {
    return Fail("Apple Speech transport receipt could not be encoded");
  }
}

}  // namespace

const Bridge& native_bridge() {
  static const Bridge bridge{&orvane_apple_speech_transcribe_pcm, &orvane_apple_speech_free_response};
  return bridge;
}

std::expected<std::string, std::string> process_request_frame(std::string_view frame, const Bridge& bridge) {
  if (frame.size() < aw::frame_header_bytes || frame.substr(0, 8) != aw::frame_magic)
    return Fail("Apple Speech request magic was invalid");
  const std::uint32_t m = read_u32(frame, 8);
  if (m == 0 || m > aw::max_metadata_bytes) return Fail("Apple Speech metadata exceeded its byte budget");
  if (frame.size() < aw::frame_header_bytes + m) return Fail("Apple Speech metadata frame was truncated");
  auto request = aw::read_request_metadata(frame.substr(aw::frame_header_bytes, m));
  if (!request) return Fail("Apple Speech metadata was invalid");
  if (request->schema_version != 1 || request->sample_rate_hz != 16000 || request->sample_count < 1 ||
      request->sample_count > aw::max_utterance_samples)
    return Fail("Apple Speech metadata violated its schema or sample budget");
  const std::string_view audio = frame.substr(aw::frame_header_bytes + m);
  if (audio.size() != 4 * request->sample_count)
    return Fail("Apple Speech audio length did not match its exact sample capability");

  const std::size_t n = request->sample_count;
  SampleArray samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t bits = read_u32(audio, 4 * i);
    if ((bits & 0x7f800000u) == 0x7f800000u) return Fail("Apple Speech audio contained a non-finite sample");
    samples.data[i] = std::bit_cast<float>(bits);
  }
  if (request->transport_acceptance_echo) return receipt(samples.view());

  const char* mode = request->mode == aw::AppleSpeechMode::Dictation ? "dictation" : "speech";
  if (request->locale.find('\0') != std::string::npos) return Fail("Apple Speech locale was invalid");
  std::ptrdiff_t length = 0;
  std::uint8_t* response = bridge.transcribe(samples.data.get(), static_cast<std::ptrdiff_t>(n), mode,
                                             request->locale.c_str(), request->ensure_assets ? 1 : 0, &length);
  if (response == nullptr || length < 1 || static_cast<std::size_t>(length) > max_response)
    return Fail("Apple Speech bridge returned an invalid bounded response");
  const std::string_view bytes(reinterpret_cast<const char*>(response), static_cast<std::size_t>(length));
  if (!transcribe::apple_speech::read_transcription_result(bytes)) {
    bridge.free_response(response, length);
    return Fail("Apple Speech bridge response was invalid");
  }
  std::string copy(bytes);
  bridge.free_response(response, length);
  return copy;
}

}  // namespace orvane::speech_worker
