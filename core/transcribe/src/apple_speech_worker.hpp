// Client of the platform speech worker: the request frame, the worker's pinned identity,
// and the begin / chunk / finish / pull exchange over an authenticated transport
// (orvane/xpc_transport/transport.hpp), one exchange at a time per process.
//
// On Linux the worker is the program pellum-apple-speech-worker, started per request
// over the platform's socket-pair transport (speech_worker_host.hpp). It has no
// recognizer, so every transcription comes back as the unsupported-runtime answer,
// which callers already handle; the transport self-test passes, the runtime one fails.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/apple_speech_records.hpp"
#include "orvane/transcribe/speech_self_test.hpp"
#include "orvane/transcribe/speech_worker_request.hpp"

namespace orvane::xpc_transport {
class ServiceHost;
}

namespace orvane::transcribe::apple_speech_worker {

inline constexpr std::chrono::seconds exchange_budget{180};

// Compact JSON, keys in the order the worker expects.
std::string request_metadata(const PrivateAudioRequest& request);

// "OASPCM1\0", the metadata length, the metadata, the samples as little-endian floats.
// The error is the invalid-input sentence of the budget the request breaks.
std::expected<std::string, IoError> build_frame(std::span<const float> samples, const PrivateAudioRequest& request);

// ---- The worker's identity -------------------------------------------------------

using Cdhash = std::array<std::uint8_t, 20>;

// 40 lower-case hexadecimal digits, not all zero.
std::optional<Cdhash> parse_cdhash(std::string_view text);

// The worker hash this build was released with; 40 zeros (no pin) in builds without a
// signed worker, which is every Linux build.
std::string_view compiled_worker_pin();

struct AppleSpeechWorkerAuthority {
  std::filesystem::path bundle_path;
  Cdhash worker_cdhash{};
  bool team_anchored = true;
};

// The worker inside the service bundle `service`, checked against the bundle's manifest
// and the pin.
std::expected<AppleSpeechWorkerAuthority, std::string> locate_worker_authority(
    const std::filesystem::path& service, std::string_view pin = compiled_worker_pin());

// Start-up: pins the worker when this is a trusted distribution, else does nothing.
std::expected<void, std::string> install_apple_speech_worker_service(const std::filesystem::path& service);

// ---- The exchange ------------------------------------------------------------------

// One frame out, the worker's response back, under the process-wide gate and one
// budget (180 seconds). An exit of the worker that could not be confirmed sets the
// restart-required flag, after which every exchange fails until the program restarts.
std::expected<std::string, std::string> exchange_frame(xpc_transport::ServiceHost& host,
                                                       const AppleSpeechWorkerAuthority& authority,
                                                       std::string_view frame,
                                                       std::chrono::nanoseconds budget = exchange_budget);

bool restart_required();

// The worker to send a request to: on Linux the worker program (worker_program()).
std::expected<AppleSpeechWorkerAuthority, std::string> resolve_worker_authority();

std::expected<apple_speech::AppleSpeechTranscriptionResult, IoError> transcribe_pcm(
    std::vector<float> samples, std::optional<std::string_view> locale, AppleSpeechMode mode, bool ensure_assets);

// ---- Self-tests the desktop program runs on request --------------------------------

struct RuntimeAcceptance {
  std::optional<std::uint64_t> first_result_ms;
  std::string module;
  std::uint64_t word_count = 0;
  std::uint64_t segment_count = 0;
  std::uint64_t total_elapsed_ms = 0;
};

std::expected<RuntimeAcceptance, std::string> run_signed_runtime_acceptance();
// Prints "apple-speech-signed-parent-trusted=true" to `out` before the exchange.
std::expected<bool, std::string> run_signed_transport_acceptance(std::FILE* out);

}  // namespace orvane::transcribe::apple_speech_worker
